#pragma once

#include <cstdint>
#include <string>

namespace tk::common {

// How a value of each unit reads wherever a person reads it (banners, fault texts, tool windows,
// messages, standard error), in UTF-8. The readouts and the data log keep their own fixed formats.

// "22.5 °C": one decimal.
std::string TemperatureText(double degreesC);
// "30.0 %": one decimal.
std::string PowerText(double percent);
// "1 h 02 min 05 s", "4 min 10 s", "12 s": whole seconds, rounded.
std::string DurationText(std::int64_t ms);

}  // namespace tk::common
