#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>

namespace tk::device {

class BoardLink;

/// A port the search may try: the name a person sees in the list and the path that opens it.
struct PortCandidate {
    QString name;
    QString location;
};

/// A board that answered the search.
struct FoundBoard {
    PortCandidate port;
    QString serial;
};

struct SearchOutcome {
    QList<FoundBoard> boards;  // in port order
    QStringList denied;        // ports this user may not open
    bool closing = false;      // the program began to close during the search
};

/// The serial ports of the machine in natural order (ttyS2 before ttyS10), then the virtual
/// boards that announce themselves in the user's runtime folder (thermokit-boards/<name>).
QList<PortCandidate> ListCandidatePorts();

/// Where virtual boards announce themselves.
QString AnnouncementFolder();

/// True when a sorts before b with digit runs compared as numbers.
bool NaturalLess(const QString& a, const QString& b);

// The board search: every port is asked for its serial number at the same time, each with its
// own time limit, so a search takes about one limit however many ports there are.
class BoardSearch final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~BoardSearch() override;

    /// Asks every port; a port that cannot be opened is skipped (and named in denied when the
    /// user lacks permission), one that gives fewer than 12 bytes within limit is not listed.
    QCoro::Task<SearchOutcome> Run(QList<PortCandidate> ports, std::chrono::milliseconds limit =
                                                                   std::chrono::milliseconds(2000));

    /// Ends every wait at once; Run then returns with closing set.
    void SetClosing();
    bool Running() const { return m_running; }

private:
    QCoro::Task<QString> AskSerialNumber(PortCandidate port, std::chrono::milliseconds limit);

    QList<QPointer<BoardLink>> m_links;
    bool m_closing = false;
    bool m_running = false;
};

}  // namespace tk::device
