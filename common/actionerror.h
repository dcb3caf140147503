#pragma once

#include <string>

namespace tk::common {

/// A failed action as it leaves the layers below ui: what was being done, on what (a path or a
/// port), the system's reason, and the sentence a person reads. Only ui decides how it is shown
/// (a message box or a notice), in one place.
struct ActionError {
    enum class Show { kMessageBox, kNotice };

    std::string action;   // what was being done: "open the log file", "connect to the board"
    std::string subject;  // the path or port it was done on; may be empty
    std::string reason;   // the system's reason; may be empty
    std::string message;  // the whole sentence for a person
    std::string title = "Error";
    Show show = Show::kMessageBox;
};

}  // namespace tk::common
