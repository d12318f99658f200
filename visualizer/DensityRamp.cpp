#include "visualizer/DensityRamp.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

QRgb DensityColor(std::int32_t count, std::int32_t max)
{
    if (max == 0)
        throw std::domain_error("Division by zero");
    // Formed in 64 bits so that counts above about 1.2 million, which overflow 32 bits, keep
    // their place on the ramp.
    const std::int64_t a = count * RampLength / max;
    // qRgb keeps the low 8 bits of each component.
    const auto colour = [](std::int64_t r, std::int64_t g, std::int64_t b) {
        return qRgb(static_cast<int>(r & 0xff), static_cast<int>(g & 0xff), static_cast<int>(b & 0xff));
    };
    if (a < 256)
        return colour(0, 0, a);
    if (a < 512)
        return colour(0, a - 256, 255);
    if (a < 768)
        return colour(0, 255, 767 - a);
    if (a < 1024)
        return colour(a - 768, 255, 0);
    if (a < 1280)
        return colour(255, 1279 - a, 0);
    if (a < 1536)
        return colour(255, 0, a - 1280);
    return colour(255, std::min<std::int64_t>(a - 1536, 255), 255);
}

double DensityLogShare(std::int32_t count, std::int32_t max)
{
    if (count <= 0 || max <= 0)
        return 0.0;
    return std::log1p(static_cast<double>(count)) / std::log1p(static_cast<double>(max));
}
