#pragma once

#include "control/supervisor.h"
#include "furnace/furnace.h"
#include "station/commands.h"

namespace tk::testing {

// A furnace's maximum set as the rigs set it, before the board is connected (the board's
// knowledge file keeps it from the connection on): the top of the thermocouple type chosen, so
// the limit in force is the one the tests were written against while the furnace counts as
// having its limit set.
inline void SetRigFurnaceLimit(furnace::Furnace& furnace) {
    const int index = furnace.Choices().thermocoupleIndex;
    const auto type = static_cast<control::ThermocoupleType>(index >= 0 && index <= 4 ? index : 2);
    (void)furnace.Door().SetFurnaceMaximum(control::PublishedRange(type).highest,
                                           station::Source::kTest);
}

}  // namespace tk::testing
