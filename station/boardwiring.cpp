#include "station/boardwiring.h"

#include "control/controlcycle.h"
#include "device/boardconnection.h"

namespace tk::station {

void WireBoard(control::ControlCycle& cycle, device::BoardConnection& connection) {
    QObject::connect(&cycle, &control::ControlCycle::linkLost, &connection,
                     &device::BoardConnection::OnLinkLost);
    QObject::connect(&connection, &device::BoardConnection::connected, &cycle,
                     [&cycle, &connection](const QString&, int, int relayByte) {
                         cycle.ApplyBoardRelays(relayByte);
                         cycle.SetLink(connection.Link());
                         cycle.StartTimer();
                     });
    QObject::connect(&connection, &device::BoardConnection::lost, &cycle, [&cycle] {
        cycle.StopTimer();
        cycle.SetLink(nullptr);
    });
    QObject::connect(&connection, &device::BoardConnection::ready, &cycle,
                     [&cycle](device::BoardLink* link) {
                         cycle.SetLink(link);
                         cycle.StartTimer();
                         cycle.OnTimer();
                     });
}

}  // namespace tk::station
