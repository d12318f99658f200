#pragma once
// The colours of posters and videos: the heat map's seven bands (Render's own, the default), the
// same seven colours blended smoothly, viridis, magma and grey, each driven by a cell's share of
// the densest cell; and colour by vertex, where a cell's hue is the mean of where its landings
// came from on a colour wheel and its brightness the density. Plain arithmetic, no window.
#include <QRgb>
#include <QString>
#include <QStringList>
#include <optional>

enum class ColourMap { Heat, Smooth, Viridis, Magma, Grey, Vertex };

// A gamma in hundredths: a share s is painted as s^(1/gamma), so above 1 lifts faint cells.
constexpr int DefaultGamma = 100;
constexpr int MinGamma = 20;
constexpr int MaxGamma = 500;

struct PictureColours {
    ColourMap map = ColourMap::Heat;
    int gamma = DefaultGamma;   // ignored by the heat map, which stays Render's, byte for byte
    bool operator==(const PictureColours&) const = default;
};

// heat, smooth, viridis, magma, grey, vertex: the names the session file and the command line use.
QString ColourMapName(ColourMap map);
QStringList ColourMapNames();
std::optional<ColourMap> ColourMapNamed(const QString& name);
// "0.2" to "5" with at most 2 decimals, read digit by digit as the ratio is; nullopt otherwise.
std::optional<int> ParseGamma(const QString& text);
// The shortest decimal that ParseGamma reads back: 150 -> "1.5".
QString GammaText(int gamma);
// What a gamma may be, for messages.
QString GammaRange();

// share (0..1, clamped) raised to 1/gamma.
double GammaShare(double share, int gamma);
// The colour of a share (0..1, clamped) on a palette: smooth, viridis, magma or grey. The heat
// map's bands are DensityColor's and the vertex colours WheelColour's.
QRgb PaletteColour(ColourMap map, double share);

// The colour wheel of `vertex`: OKLab at one lightness and chroma, hues spread evenly round it
// in the vertices' order, 360 degrees * i / n. A point of the wheel's plane is (a, b) with the
// vertices on the unit circle; the mean of several lies inside it.
struct WheelPoint {
    double a;
    double b;
};
WheelPoint VertexWheelPoint(int vertex, int vertexCount);
// The colour of wheel point (a, b) (its length clamped to 1) at `brightness` (0..1): OKLab's
// lightness and chroma both scaled by it, so 0 is black and 1 the wheel's full colour.
QRgb WheelColour(double a, double b, double brightness);

// The published tables that viridis and magma interpolate.
struct PublishedColour {
    double r, g, b;
};
constexpr int PublishedTableLength = 256;
const PublishedColour* PublishedTable(ColourMap map);
