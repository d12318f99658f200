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

double PosterShare(std::uint32_t count, std::uint32_t max, PosterDensity density)
{
    max = std::clamp<std::uint32_t>(max, 1, PosterCountLimit);
    count = std::min(count, max);
    if (density == PosterDensity::Linear)
        return static_cast<double>(count) / max;
    return DensityLogShare(static_cast<std::int32_t>(count), static_cast<std::int32_t>(max));
}

QRgb PosterColor(std::uint32_t count, std::uint32_t max, PosterDensity density, const PictureColours& colours)
{
    if (colours.map == ColourMap::Heat || colours.map == ColourMap::Vertex)
        return PosterColor(count, max, density);
    return PaletteColour(colours.map, GammaShare(PosterShare(count, max, density), colours.gamma));
}

QRgb PosterVertexColor(const PosterColourCell& cell, std::uint32_t max, PosterDensity density, int gamma)
{
    if (cell.count == 0)
        return qRgb(0, 0, 0);
    // A saturated count understates the landings, which only lengthens the mean; WheelColour keeps
    // it on the wheel, and the hue is the sums' own.
    const double landings = static_cast<double>(cell.count) * PosterWheelUnit;
    return WheelColour(static_cast<double>(cell.sumA()) / landings, static_cast<double>(cell.sumB()) / landings,
                       GammaShare(PosterShare(cell.count, max, density), gamma));
}
