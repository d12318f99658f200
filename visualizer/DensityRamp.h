#pragma once
// The heat map's seven-band ramp, black to white through blue, cyan, green, yellow, red and
// magenta. Plain arithmetic that knows no window, so the render and the posters share it.
#include <QRgb>
#include <cstdint>

// 1792 = 7 bands of 256 steps.
constexpr std::int64_t RampLength = 1792;

// The colour of `count` on the ramp scaled to `max`. Raises "Division by zero" when max is 0.
QRgb DensityColor(std::int32_t count, std::int32_t max);

// log(1 + count) / log(1 + max): 0 for no hits or no maximum, 1 for the densest cell, above 1
// past it. Spreads the sparse cells, whose counts span several orders of magnitude.
double DensityLogShare(std::int32_t count, std::int32_t max);
