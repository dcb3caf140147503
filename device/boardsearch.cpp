/*
 * Finds the ports that have a board by asking them for a serial number. ListCandidatePorts builds
 * the sorted list that Run can take; Run probes each port and starts one AskSerialNumber for each
 * free one, so the waits overlap. The links of those asks are noted in m_links, which is how
 * SetClosing reaches waits that are still open.
 */
#include "device/boardsearch.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <algorithm>
#include <memory>
#include <vector>

#include "device/boardlink.h"
#include "device/portprobe.h"
#include "device/serialtransport.h"

namespace tk::device {

bool NaturalLess(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            const qulonglong na = a.mid(i, ei - i).toULongLong();
            const qulonglong nb = b.mid(j, ej - j).toULongLong();
            // Digit runs that differ decide the order: "ttyS2" and "ttyS10" agree up to the
            // digits, then 2 < 10. Equal values, such as "01" and "1", are skipped whole although
            // their lengths differ.
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One text is used up here, so the shorter remainder goes first: "ttyS" against "ttyS1" gives
    // 0 < 1.
    return (a.size() - i) < (b.size() - j);
}

QString AnnouncementFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/thermokit-boards");
}

QList<PortCandidate> ListCandidatePorts() {
    QList<PortCandidate> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.append({info.portName(), info.systemLocation()});
    }
    std::sort(ports.begin(), ports.end(), [](const PortCandidate& a, const PortCandidate& b) {
        return NaturalLess(a.name, b.name);
    });

    // A virtual board's announcement is a link to its pseudo-terminal; a dangling one belongs to
    // a board whose line is down.
    QList<PortCandidate> virtualBoards;
    const QDir folder(AnnouncementFolder());
    // QDir::System lets in links to pseudo-terminals, which are devices and not regular files.
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (!entry.isSymLink() || !entry.exists()) continue;
        virtualBoards.append({entry.fileName(), entry.absoluteFilePath()});
    }
    std::sort(
        virtualBoards.begin(), virtualBoards.end(),
        [](const PortCandidate& a, const PortCandidate& b) { return NaturalLess(a.name, b.name); });
    ports.append(virtualBoards);
    return ports;
}

BoardSearch::~BoardSearch() { SetClosing(); }

// Nothing here resets m_closing, so a later Run asks no port and returns with closing set.
void BoardSearch::SetClosing() {
    m_closing = true;
    for (const auto& link : m_links) {
        if (link) link->SetClosing();
    }
}

QCoro::Task<QString> BoardSearch::AskSerialNumber(PortCandidate port,
                                                  std::chrono::milliseconds limit) {
    auto transport = std::make_unique<SerialTransport>();
    if (!transport->Open(port.location)) co_return QString();
    // Declared after the transport, so the link is destroyed first and its raw pointer never
    // outlives what it points to.
    auto link = std::make_unique<BoardLink>(transport.get());
    m_links.append(link.get());
    const auto reply = co_await link->ReadSerialNumberWithin(limit);
    transport->Close();
    co_return reply.IsOk() ? reply.value : QString();
}

QCoro::Task<SearchOutcome> BoardSearch::Run(QList<PortCandidate> ports,
                                            std::chrono::milliseconds limit) {
    SearchOutcome outcome;
    m_running = true;
    m_links.clear();

    // Every usable port is asked at once; the answers are then taken in port order.
    std::vector<QCoro::Task<QString>> asks;
    // Filled in step with asks: entry k is the port that task k is asking.
    QList<PortCandidate> asked;
    for (const PortCandidate& port : ports) {
        if (m_closing) break;
        if (SerialTransport::IsOpenInProgram(port.location)) continue;
        switch (ExaminePort(port.location)) {
            case PortState::Free:
                // A QCoro task runs at once up to its first suspension, so the port is opened
                // here, before the loop moves on.
                asks.push_back(AskSerialNumber(port, limit));
                asked.append(port);
                break;
            case PortState::PermissionDenied:
                outcome.denied.append(port.name);
                break;
            default:
                break;
        }
    }
    for (std::size_t k = 0; k < asks.size(); ++k) {
        // Three silent ports with a limit of 2000 ms take about 2 s, not 6, as their limits run
        // side by side.
        const QString serial = co_await asks[k];
        if (!serial.isEmpty()) outcome.boards.append({asked[int(k)], serial});
    }
    m_links.clear();
    m_running = false;
    outcome.closing = m_closing;
    co_return outcome;
}

}  // namespace tk::device
