#pragma once

namespace tk::chart {

// Canvas coordinates are pixels of a y-up system: x from 0 (left column) to 528, y from 0 (bottom
// row) to 440 (top row); the pixel row counted from the top is 440 - y.
inline constexpr int kCanvasWidth = 529;
inline constexpr int kCanvasHeight = 441;

// Both panels share the time axis: 0 minutes at the left frame line, MaxTime at the right one.
inline constexpr double kFrameLeft = 55.0;
inline constexpr double kFrameRight = 508.0;
inline constexpr double kTimeSpan = 453.0;

// Upper panel (process temperature and setpoint).
inline constexpr double kUpperFrameBottom = 168.0;
inline constexpr double kUpperFrameTop = 410.0;
inline constexpr double kUpperSpan = 242.0;

// Lower panel (ambient temperature).
inline constexpr double kLowerFrameBottom = 35.0;
inline constexpr double kLowerFrameTop = 133.0;
inline constexpr double kLowerSpan = 98.0;

// Traces and the sweep line stay inside the panel interiors, one pixel within the frames.
inline constexpr double kInteriorLeft = 56.0;
inline constexpr double kInteriorRight = 507.0;
inline constexpr double kUpperInteriorBottom = 169.0;
inline constexpr double kUpperInteriorTop = 409.0;
inline constexpr double kLowerInteriorBottom = 36.0;
inline constexpr double kLowerInteriorTop = 132.0;

}  // namespace tk::chart
