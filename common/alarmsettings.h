#pragma once

#include <string>

namespace tk::common {

/// How alarms reach a person, kept in config.ini after the broker's settings. The push token is
/// never kept here: only the file it is read from.
struct AlarmSettings {
    bool desktop = true;           // the desktop's notifications
    bool sound = true;             // a sound repeated until a critical alarm is acknowledged
    std::string pushUrl;           // empty: no push; https:// or a server on this machine
    bool pushNtfy = false;         // ntfy-style (text body, title and priority headers) or JSON
    std::string pushTokenFile;     // empty: no token; owner-only, first line, sent as a bearer
    int repeatMinutes = 10;        // a lasting condition is told again at most this often
    double unloadTempC = 0.0;      // 0: off; "cooled below" once a finished run falls under it
    int holdbackWaitMinutes = 30;  // 0: off; a holdback waiting longer is a warning
    double deviationC = 0.0;       // 0: off; a running program this far off its setpoint
};

}  // namespace tk::common
