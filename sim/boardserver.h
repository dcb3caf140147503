#pragma once

#include <signal.h>

#include <string>

#include "sim/announcement.h"
#include "sim/boardmodel.h"
#include "sim/controlfifo.h"
#include "sim/ptyline.h"
#include "sim/simoptions.h"

namespace tk::sim {

// Runs the board on a pseudo-terminal: paces the replies on the monotonic clock, follows the line
// state (drop, restore), serves the control FIFO and the signals, and keeps the announcement.
class BoardServer {
public:
    explicit BoardServer(SimOptions options);

    // Runs until SIGINT, SIGTERM or SIGHUP; returns the exit code.
    int Run();

private:
    SimTime Now() const;
    bool Start(std::string& error);
    bool FollowLine(std::string& error);
    void SendDue(SimTime now);
    void ReadLine();
    void ServeControl();
    void Say(const std::string& line);

    SimOptions m_options;
    BoardModel m_board;
    PtyLine m_pty;
    Announcement m_announcement;
    ControlFifo m_control;
    timespec m_start{};
    sigset_t m_waitMask{};
};

}  // namespace tk::sim
