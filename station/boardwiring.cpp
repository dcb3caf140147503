/*
 * Joins the board connection to the control cycle and to a tuning run through Qt signals. A link
 * that is found or regained is handed to the cycle before its timer starts, and a loss stops the
 * timer before the link is cleared and the station notes the reason. The slots capture station,
 * cycle and tuning by reference, so the station must live as long as these signals can arrive.
 */
#include "station/boardwiring.h"

#include "control/controlcycle.h"
#include "device/boardconnection.h"
#include "station/station.h"
#include "station/tuning.h"

namespace tk::station {

void WireBoard(Station& station, device::BoardConnection& connection) {
    control::ControlCycle& cycle = station.Cycle();
    QObject::connect(&cycle, &control::ControlCycle::linkLost, &connection,
                     &device::BoardConnection::OnLinkLost);
    QObject::connect(&connection, &device::BoardConnection::connected, &cycle,
                     [&cycle, &connection](const QString&, int, int relayByte) {
                         cycle.ApplyBoardRelays(relayByte);
                         cycle.SetLink(connection.Link());
                         cycle.StartTimer();
                     });
    QObject::connect(&connection, &device::BoardConnection::lost, &cycle,
                     [&station, &cycle](const common::ActionError& error) {
                         // Ticks stop before the link is cleared, so the timer is not left running
                         // with a null link.
                         cycle.StopTimer();
                         cycle.SetLink(nullptr);
                         station.NoteLinkLost(error.reason.empty() ? error.message : error.reason);
                     });
    QObject::connect(&connection, &device::BoardConnection::ready, &cycle,
                     [&cycle](device::BoardLink* link) {
                         cycle.SetLink(link);
                         cycle.StartTimer();
                         cycle.OnTimer();
                     });
}

void WireTuning(Tuning& tuning, device::BoardConnection& connection) {
    QObject::connect(&connection, &device::BoardConnection::lost, &tuning,
                     [&tuning](const common::ActionError& error) {
                         if (!tuning.Running()) return;
                         const std::string why =
                             error.reason.empty() ? error.message : error.reason;
                         // With the reason "port closed" the text ends in "was lost (port
                         // closed)."; with reason and message both empty it ends in "was lost."
                         tuning.Abort("The autotune stopped: the link to the board was lost" +
                                      (why.empty() ? std::string(".") : " (" + why + ")."));
                     });
}

}  // namespace tk::station
