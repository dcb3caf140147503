#pragma once

#include <string>

namespace tk::sim {

// The board's entry in the runtime folder where Thermokit's port search looks for virtual boards:
// a symlink $XDG_RUNTIME_DIR/thermokit-boards/<name> to the current pty slave.
class Announcement {
public:
    Announcement() = default;
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    ~Announcement() { Remove(); }

    // Makes the folder (0700) if needed and fixes the path; announces nothing yet.
    bool Prepare(const std::string& name, std::string& error);
    // Points the symlink at `target`, replacing any earlier one in one step.
    bool PointTo(const std::string& target, std::string& error);
    // Removes the symlink, if it still points where this board put it.
    void Remove();

    const std::string& Path() const { return m_path; }

    static bool IsValidName(const std::string& name);
    // $XDG_RUNTIME_DIR, or /tmp/runtime-<user> (made 0700) when it is not set, as Qt does.
    static std::string RuntimeFolder(std::string& error);

private:
    std::string m_path;
    std::string m_target;  // what the symlink points at now; empty while not announced
};

}  // namespace tk::sim
