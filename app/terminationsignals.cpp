/*
 * Carries a signal out of its handler into the Qt event loop through a socket pair: the handler
 * writes a byte, and a notifier on the other end reads it and runs the shut-down call as ordinary
 * code. The pair and the signal handlers belong to the whole process, so a later object reuses the
 * pair.
 */
#include "app/terminationsignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace tk::app {

namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int g_signalPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> shutDown, QObject* parent)
    : QObject(parent), m_shutDown(std::move(shutDown)) {
    if (g_signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        // Without a pair no handler is installed, and the signals keep the action they had.
        return;
    }
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // One byte is taken per activation; the notifier fires again while more wait.
        if (::read(g_signalPipe[0], &byte, 1) < 0) return;
        m_shutDown();
    });
    // Installed last, so the handler finds an open descriptor.
    struct sigaction action {};
    action.sa_handler = &TerminationSignals::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // From here on these signals end the process directly.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

void TerminationSignals::OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace tk::app
