#pragma once

#include <string>
#include <vector>

namespace tk::sim {

// The named pipe on which tests and people send text commands to the board, one per line.
class ControlFifo {
public:
    ControlFifo() = default;
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;
    ~ControlFifo() { Close(); }

    // Opens the FIFO at `path`, making it (0600) when there is nothing there yet.
    bool Open(const std::string& path, std::string& error);
    void Close();

    int Fd() const { return m_reader; }
    // Reads what is waiting and returns the complete lines in it.
    std::vector<std::string> ReadLines();

private:
    std::string m_path;
    bool m_made = false;
    int m_reader = -1;
    int m_keepOpen = -1;  // our own writer, so the reader never sees end of file between writers
    std::string m_partial;
};

}  // namespace tk::sim
