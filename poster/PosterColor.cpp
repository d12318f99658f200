#include "poster/PosterEngine.h"

#include "visualizer/DensityRamp.h"

#include <algorithm>

QRgb PosterColor(std::uint32_t count, std::uint32_t max, PosterDensity density)
{
    max = std::clamp<std::uint32_t>(max, 1, PosterCountLimit);
    count = std::min(count, max);
    if (density == PosterDensity::Linear)
        return DensityColor(static_cast<std::int32_t>(count), static_cast<std::int32_t>(max));
    // x / x is exactly 1 in floating point, so the densest cell reaches the ramp's white end.
    const double share = DensityLogShare(static_cast<std::int32_t>(count), static_cast<std::int32_t>(max));
    const auto position = std::min<std::int64_t>(static_cast<std::int64_t>(share * RampLength), RampLength);
    return DensityColor(static_cast<std::int32_t>(position), static_cast<std::int32_t>(RampLength));
}
