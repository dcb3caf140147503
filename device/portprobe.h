#pragma once

#include <QString>

namespace tk::device {

/// What a port is good for. Free: it exists, this program does not hold it, and it opened and
/// closed again. PermissionDenied: it exists but this user may not open it (on Linux, usually
/// not in the dialout group). Busy: another program or this one holds it.
enum class PortState { Free, Absent, Busy, PermissionDenied, Unusable };

/// Opens the port and closes it again to find its state; never throws.
PortState ExaminePort(const QString& portName);

/// True when ExaminePort gives Free: the device search asks only this.
bool ProbePort(const QString& portName);

}  // namespace tk::device
