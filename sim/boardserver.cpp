/*
 * Runs the board model against real time: bytes read from a pseudo-terminal go into the model with
 * the current time, and its replies are written back when they fall due. Run sets up the signals
 * and the clock, then opens the channels through Start. Each pass of its loop applies pending
 * signals and scheduled line changes, lets FollowLine open or close the terminal to match, and
 * sends what is due. It then sleeps in ppoll until input, a signal or the next deadline.
 */
#include "sim/boardserver.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/controlcommand.h"

namespace tk::sim {

namespace {

volatile sig_atomic_t gQuit = 0;
volatile sig_atomic_t gDrop = 0;
volatile sig_atomic_t gRestore = 0;

// Only sets flags, which Run clears before acting on a drop or restore; several SIGUSR1 before the
// next pass count as one drop.
void OnSignal(int signal) {
    switch (signal) {
        case SIGUSR1:
            gDrop = 1;
            break;
        case SIGUSR2:
            gRestore = 1;
            break;
        default:
            gQuit = 1;
            break;
    }
}

// Installs the handlers and blocks the signals; they are delivered only inside ppoll, which
// waits with `waitMask`, so a signal can never slip in between a check and the wait.
void InstallSignals(sigset_t& waitMask) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&blocked, signal);
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    // Taken out even if the process was started with them blocked, or ppoll would never let them
    // through.
    for (int signal : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP}) sigdelset(&waitMask, signal);
}

timespec ToTimespec(SimTime time) {
    // A deadline already passed gives a negative time, which ppoll refuses; zero makes it return
    // at once. 1.5 s becomes 1 s and 500,000,000 ns.
    const auto count = std::max<long long>(time.count(), 0);
    return timespec{static_cast<time_t>(count / 1'000'000'000),
                    static_cast<long>(count % 1'000'000'000)};
}

}  // namespace

// m_board is built from m_options, so m_options must stay declared before it. Times given here
// count from zero, the moment Run reads m_start.
BoardServer::BoardServer(SimOptions options)
    : m_options(std::move(options)), m_board(m_options.board) {
    if (m_options.startTemperatureC) m_board.Plant().SetTemperatureC(*m_options.startTemperatureC);
    if (m_options.silent) m_board.SetSilent();
    if (m_options.silentFor) m_board.SetSilentFor(*m_options.silentFor, SimTime::zero());
    if (m_options.silentAfter) m_board.SetSilentAfter(*m_options.silentAfter);
    m_board.SetSplitGap(m_options.splitGap);
    m_board.SetShortReplies(m_options.shortMode);
    m_board.SetSurplusBytes(m_options.surplus);
    m_board.SetRestoreDelay(m_options.restoreAfter);
    if (m_options.dropAfter) m_board.ScheduleDrop(*m_options.dropAfter);
}

SimTime BoardServer::Now() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2 s minus
    // 0.8 s, so 1.2 s.
    return std::chrono::seconds(now.tv_sec - m_start.tv_sec) +
           std::chrono::nanoseconds(now.tv_nsec - m_start.tv_nsec);
}

void BoardServer::Say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, since stdout to a pipe is buffered and a waiting reader would otherwise
    // get the answer late.
    std::fflush(stdout);
}

bool BoardServer::Start(std::string& error) {
    if (m_options.announce) {
        const std::string name =
            m_options.name.empty() ? "vboard-" + std::to_string(::getpid()) : m_options.name;
        if (!m_announcement.Prepare(name, error)) return false;
    }
    if (!m_options.controlPath.empty() && !m_control.Open(m_options.controlPath, error)) {
        return false;
    }
    if (!m_pty.Open(error)) return false;
    if (m_options.announce && !m_announcement.PointTo(m_pty.SlavePath(), error)) return false;
    Say(m_pty.SlavePath());
    // Without an announcement this prints a blank line, so the second line is the link's place in
    // either case.
    Say(m_options.announce ? m_announcement.Path() : std::string());
    return true;
}

bool BoardServer::FollowLine(std::string& error) {
    if (m_board.LineUp() && !m_pty.IsOpen()) {
        // A reopened terminal may have another path, so the link is pointed at it again and the
        // path printed.
        if (!m_pty.Open(error)) return false;
        if (m_options.announce && !m_announcement.PointTo(m_pty.SlavePath(), error)) return false;
        Say("line up " + m_pty.SlavePath());
    } else if (!m_board.LineUp() && m_pty.IsOpen()) {
        // The pty number is free again once closed and may go to anyone: take the link away first.
        m_announcement.Remove();
        m_pty.Close();
        Say("line down");
    }
    return true;
}

void BoardServer::SendDue(SimTime now) {
    const std::vector<OutgoingByte> due = m_board.TakeDue(now);
    if (due.empty() || !m_pty.IsOpen()) return;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(due.size());
    for (const OutgoingByte& byte : due) bytes.push_back(byte.value);
    // Like a real serial line, bytes that the PC's side has no room for are lost.
    [[maybe_unused]] const ssize_t written = ::write(m_pty.MasterFd(), bytes.data(), bytes.size());
}

void BoardServer::ReadLine() {
    std::uint8_t buffer[1024];
    for (;;) {
        const ssize_t count = ::read(m_pty.MasterFd(), buffer, sizeof buffer);
        // Needs a non-blocking master: otherwise the read after the last byte would wait here and
        // hold up the replies.
        if (count <= 0) return;
        m_board.Receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(count)),
                        Now());
    }
}

void BoardServer::ServeControl() {
    for (const std::string& line : m_control.ReadLines()) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Say(RunControlCommand(m_board, line, Now()));
    }
}

int BoardServer::Run() {
    // Wake-ups as close to the deadlines as the kernel allows: the bytes are paced 1.04 ms apart.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    InstallSignals(m_waitMask);
    clock_gettime(CLOCK_MONOTONIC, &m_start);

    std::string error;
    if (!Start(error)) {
        std::fprintf(stderr, "thermokit-board-sim: %s\n", error.c_str());
        return 1;
    }

    while (!gQuit) {
        SimTime now = Now();
        if (gDrop) {
            gDrop = 0;
            if (m_board.LineUp()) m_board.DropLine(now);
        }
        if (gRestore) {
            gRestore = 0;
            m_board.RestoreLine();
        }
        // The line is settled before SendDue, so a drop that is due throws away replies that would
        // otherwise go out in this pass.
        const std::optional<SimTime> nextLineChange = m_board.UpdateLine(now);
        if (!FollowLine(error)) {
            std::fprintf(stderr, "thermokit-board-sim: %s\n", error.c_str());
            return 1;
        }
        SendDue(now);

        pollfd fds[2];
        nfds_t count = 0;
        int lineIndex = -1;
        int controlIndex = -1;
        if (m_pty.IsOpen()) {
            lineIndex = static_cast<int>(count);
            fds[count++] = pollfd{m_pty.MasterFd(), POLLIN, 0};
        }
        if (m_control.Fd() >= 0) {
            controlIndex = static_cast<int>(count);
            fds[count++] = pollfd{m_control.Fd(), POLLIN, 0};
        }
        std::optional<SimTime> deadline = m_board.NextDue();
        if (nextLineChange && (!deadline || *nextLineChange < *deadline)) deadline = nextLineChange;
        timespec timeout{};
        // Now() is read again because the work above took time. Without a deadline the wait ends
        // only on input or a signal.
        if (deadline) timeout = ToTimespec(*deadline - Now());
        const int ready = ::ppoll(fds, count, deadline ? &timeout : nullptr, &m_waitMask);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "thermokit-board-sim: ppoll: %s\n", std::strerror(errno));
            return 1;
        }
        if (lineIndex >= 0 && (fds[lineIndex].revents & POLLIN)) ReadLine();
        if (controlIndex >= 0 && (fds[controlIndex].revents & POLLIN)) ServeControl();
    }
    return 0;
}

}  // namespace tk::sim
