#pragma once

#include <string>

namespace tk::sim {

// A pseudo-terminal that stands for the board's serial cable: the master end is the board, the
// slave end is the PC's serial port, set to raw 9600 8N1.
class PtyLine {
public:
    PtyLine() = default;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
    ~PtyLine() { Close(); }

    // Opens a new pseudo-terminal. The slave end stays open here too, so that the PC closing and
    // reopening its port never hangs up the line.
    bool Open(std::string& error);
    void Close();
    bool IsOpen() const { return m_master >= 0; }

    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

}  // namespace tk::sim
