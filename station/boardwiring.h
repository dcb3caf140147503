#pragma once

namespace tk::device {
class BoardConnection;
}

namespace tk::station {

class Station;
class Tuning;

/// Puts the control cycle on the board connection's link: a connected board's relays become the
/// cycle's and its ticks start; a lost link stops them until the connection is ready again, when
/// a tick runs at once; a tick that loses the link tells the connection. Connect this before
/// anything that shows the cycle's state after a connect. A lost link is the station's event.
void WireBoard(Station& station, device::BoardConnection& connection);

/// A lost link ends a running tuning run with the connection's reason: the heater is off by the
/// first tick after the board is back.
void WireTuning(Tuning& tuning, device::BoardConnection& connection);

}  // namespace tk::station
