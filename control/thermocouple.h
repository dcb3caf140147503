#pragma once

namespace tk::control {

// The row index of the thermocouple list: E, J, K, N, T.
enum class ThermocoupleType : int { E = 0, J = 1, K = 2, N = 3, T = 4 };

// NIST ITS-90 reference function: temperature in degrees C to EMF in mV (reference junction at
// 0 degrees C). No range limit: outside the published range the nearest set is extrapolated.
double ThermocoupleEmf(ThermocoupleType type, double temperatureC);

// NIST ITS-90 inverse polynomial: EMF in mV to temperature in degrees C. No range limit.
double ThermocoupleTemperature(ThermocoupleType type, double emfMv);

}  // namespace tk::control
