/*
 * Turns a cell's share of the densest cell, or a point on a colour wheel, into a pixel colour, and
 * converts map names and gammas to and from text. PaletteColour applies no gamma itself, so
 * GammaShare has to be applied to the share first. Smooth and wheel colours are worked out in
 * OKLab and pass through FromOklab to become bytes, while viridis and magma are blended directly
 * in their tables' components. The only state is two lookup tables, each built on first use and
 * constant afterwards.
 */
#include "visualizer/ColourMaps.h"

#include "platform/text/OutsideText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

struct NamedMap {
    ColourMap map;
    const char* name;
};
// Lookups scan this in both directions, and its order is the order ColourMapNames lists. A map
// without a row here would have no name and could not be chosen by one.
constexpr NamedMap MapNames[] = {
    {ColourMap::Heat, "heat"},       {ColourMap::Smooth, "smooth"}, {ColourMap::Viridis, "viridis"},
    {ColourMap::Magma, "magma"},     {ColourMap::Grey, "grey"},     {ColourMap::Vertex, "vertex"},
};

struct Lab {
    double L, a, b;
};

// Björn Ottosson's OKLab, to and from linear sRGB.
Lab LinearToOklab(double r, double g, double b)
{
    // Each row of weights sums to 1, so white gives l = m = s = 1, and greys end with a and b at
    // practically 0.
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

std::array<double, 3> OklabToLinear(const Lab& lab)
{
    // The inverse steps: undo the second matrix, cube where the other direction took cube roots,
    // undo the first. A colour outside sRGB comes out below 0 or above 1, and EncodedByte clamps
    // it.
    const double l1 = lab.L + 0.3963377774 * lab.a + 0.2158037573 * lab.b;
    const double m1 = lab.L - 0.1055613458 * lab.a - 0.0638541728 * lab.b;
    const double s1 = lab.L - 0.0894841775 * lab.a - 1.2914855480 * lab.b;
    const double l = l1 * l1 * l1, m = m1 * m1 * m1, s = s1 * s1 * s1;
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

double ToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// sRGB's encoding of a linear value as a byte, from a table: a poster coloured by vertex asks for
// three a pixel, too many for pow.
constexpr int EncodingSteps = 1 << 16;

int EncodedByte(double linear)
{
    // One entry more than the steps, so that 1.0 has its own index, 65536. A linear 0.5 reads
    // entry 32768, which holds 188.
    static const std::array<std::uint8_t, EncodingSteps + 1> table = [] {
        std::array<std::uint8_t, EncodingSteps + 1> bytes;
        for (int i = 0; i <= EncodingSteps; ++i) {
            const double x = static_cast<double>(i) / EncodingSteps;
            const double v = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(v * 255.0));
        }
        return bytes;
    }();
    return table[static_cast<std::size_t>(std::lround(std::clamp(linear, 0.0, 1.0) * EncodingSteps))];
}

QRgb FromOklab(const Lab& lab)
{
    const std::array<double, 3> rgb = OklabToLinear(lab);
    return qRgb(EncodedByte(rgb[0]), EncodedByte(rgb[1]), EncodedByte(rgb[2]));
}

// The heat map's eight stops, black to white, in OKLab: blended there the bands meet without the
// sharp corners of Render's straight lines between them.
const std::array<Lab, 8>& SmoothStops()
{
    static const std::array<Lab, 8> stops = [] {
        constexpr int rgb[8][3] = {{0, 0, 0},     {0, 0, 255},   {0, 255, 255}, {0, 255, 0},
                                   {255, 255, 0}, {255, 0, 0},   {255, 0, 255}, {255, 255, 255}};
        std::array<Lab, 8> lab;
        for (int i = 0; i < 8; ++i)
            lab[i] = LinearToOklab(ToLinear(rgb[i][0] / 255.0), ToLinear(rgb[i][1] / 255.0), ToLinear(rgb[i][2] / 255.0));
        return lab;
    }();
    return stops;
}

int Byte(double v)
{
    // Unlike EncodedByte this applies no sRGB curve: 0.5 becomes 128.
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The wheel: lightness and chroma that keep every hue inside sRGB (the narrowest hue, blue, holds
// chroma 0.1275 at this lightness), so no hue is clipped brighter or duller than the others.
constexpr double WheelLightness = 0.75;
constexpr double WheelChroma = 0.125;

} // namespace

QString ColourMapName(ColourMap map)
{
    for (const NamedMap& named : MapNames)
        if (named.map == map)
            return QLatin1String(named.name);
    return {};
}

QStringList ColourMapNames()
{
    QStringList names;
    for (const NamedMap& named : MapNames)
        names << QLatin1String(named.name);
    return names;
}

std::optional<ColourMap> ColourMapNamed(const QString& name)
{
    // The match is exact, case included: "Heat" finds nothing.
    for (const NamedMap& named : MapNames)
        if (name == QLatin1String(named.name))
            return named.map;
    return std::nullopt;
}

std::optional<int> ParseGamma(const QString& text)
{
    // Compared in hundredths, so 2.2 has to arrive as 220 to fall within 20 to 500.
    const std::optional<int> value = platform::DecimalNumber(text, 2, 3, true);
    if (!value || *value < MinGamma || *value > MaxGamma)
        return std::nullopt;
    return value;
}

QString GammaText(int gamma)
{
    return platform::DecimalText(gamma, 2);
}

QString GammaRange()
{
    // The limits are spelled out here, so a change to MinGamma or MaxGamma has to be repeated in
    // this text.
    return QStringLiteral("a gamma is a number from 0.2 to 5 with at most 2 decimals, such as 1 or 2.2");
}

double GammaShare(double share, int gamma)
{
    share = std::clamp(share, 0.0, 1.0);
    // The cast keeps the exponent from being an integer division. Gamma 200 gives the exponent
    // 0.5, so a share of 0.25 becomes 0.5. Gamma must not be 0.
    return gamma == DefaultGamma ? share : std::pow(share, static_cast<double>(DefaultGamma) / gamma);
}

QRgb PaletteColour(ColourMap map, double share)
{
    share = std::clamp(share, 0.0, 1.0);
    switch (map) {
    case ColourMap::Smooth: {
        const auto& stops = SmoothStops();
        const double position = share * 7.0;
        // Eight stops leave seven gaps. Share 0.5 gives position 3.5, halfway from green to
        // yellow; share 1 gives 7, and the cap at 6 makes that t = 1 in the last gap instead of
        // reading past the stops.
        const int i = std::min(static_cast<int>(position), 6);
        const double t = position - i;
        const Lab& from = stops[i];
        const Lab& to = stops[i + 1];
        return FromOklab({from.L + t * (to.L - from.L), from.a + t * (to.a - from.a), from.b + t * (to.b - from.b)});
    }
    case ColourMap::Viridis:
    case ColourMap::Magma: {
        const PublishedColour* table = PublishedTable(map);
        const double position = share * (PublishedTableLength - 1);
        // Capped for the same reason: share 1 is entry 254 with t = 1, which is entry 255.
        const int i = std::min(static_cast<int>(position), PublishedTableLength - 2);
        const double t = position - i;
        const PublishedColour& from = table[i];
        const PublishedColour& to = table[i + 1];
        return qRgb(Byte(from.r + t * (to.r - from.r)), Byte(from.g + t * (to.g - from.g)), Byte(from.b + t * (to.b - from.b)));
    }
    case ColourMap::Heat:
    case ColourMap::Vertex:
    case ColourMap::Grey: break;
    }
    const int v = Byte(share);
    return qRgb(v, v, v);
}

WheelPoint VertexWheelPoint(int vertex, int vertexCount)
{
    // The max avoids dividing by zero when there are no vertices. Vertex 1 of 4 lies at 90
    // degrees, (0, 1).
    const double angle = 2.0 * std::numbers::pi * vertex / std::max(vertexCount, 1);
    return {std::cos(angle), std::sin(angle)};
}

QRgb WheelColour(double a, double b, double brightness)
{
    const double length = std::hypot(a, b);
    // Only points outside the circle are pulled back to it. Shorter ones keep their length, so
    // landings from opposite vertices average towards grey.
    if (length > 1.0) {
        a /= length;
        b /= length;
    }
    brightness = std::clamp(brightness, 0.0, 1.0);
    // Scaling lightness and chroma together multiplies the linear colour by brightness cubed,
    // which keeps the hue and stays inside sRGB: at 0.5, lightness is 0.375, chroma 0.0625 and
    // linear light an eighth.
    const double chroma = WheelChroma * brightness;
    return FromOklab({WheelLightness * brightness, chroma * a, chroma * b});
}
