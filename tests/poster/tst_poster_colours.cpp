// The colours of posters: each palette against its published table, the gamma, colour by vertex
// against a small simulation of its own, its threads, its memory, and the options that choose them.
#include "app/CommandLine.h"
#include "poster/PosterEngine.h"
#include "visualizer/ColourMaps.h"

#include <QCommandLineParser>
#include <QImage>
#include <QTemporaryDir>
#include <QFile>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

namespace {

const std::vector<PosterVertex> Triangle = {{250, 20}, {20, 480}, {480, 480}};
const std::atomic<bool> NeverCancel{false};

PosterJob Job(std::vector<PosterVertex> vertices, int size, std::int64_t points, PictureColours colours, int threads = 2)
{
    PosterJob job;
    job.vertices = std::move(vertices);
    job.size = size;
    job.points = points;
    job.threads = threads;
    job.colours = colours;
    return job;
}

QRgb Published(double r, double g, double b)
{
    return qRgb(static_cast<int>(std::lround(r * 255)), static_cast<int>(std::lround(g * 255)),
                static_cast<int>(std::lround(b * 255)));
}

// The largest difference of the three channels.
int Distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

TEST(PosterPalettes, EachPaletteMeetsItsPublishedColoursAtBothEndsAndInTheMiddle)
{
    struct Case {
        const char* name;
        ColourMap map;
        double share;
        QRgb expected;
    };
    // The tables as matplotlib publishes them: first row, row 128 (share 128/255), last row.
    const std::vector<Case> cases = {
        {"viridis start", ColourMap::Viridis, 0.0, Published(0.267004, 0.004874, 0.329415)},
        {"viridis row 128", ColourMap::Viridis, 128.0 / 255, Published(0.127568, 0.566949, 0.550556)},
        {"viridis end", ColourMap::Viridis, 1.0, Published(0.993248, 0.906157, 0.143936)},
        {"magma start", ColourMap::Magma, 0.0, Published(0.001462, 0.000466, 0.013866)},
        {"magma row 128", ColourMap::Magma, 128.0 / 255, Published(0.716387, 0.214982, 0.475290)},
        {"magma end", ColourMap::Magma, 1.0, Published(0.987053, 0.991438, 0.749504)},
        {"grey start", ColourMap::Grey, 0.0, qRgb(0, 0, 0)},
        {"grey middle", ColourMap::Grey, 0.5, qRgb(128, 128, 128)},
        {"grey end", ColourMap::Grey, 1.0, qRgb(255, 255, 255)},
        // The heat map's own stops: black, ..., green in the middle of eight, ..., white.
        {"smooth start", ColourMap::Smooth, 0.0, qRgb(0, 0, 0)},
        {"smooth green stop", ColourMap::Smooth, 3.0 / 7, qRgb(0, 255, 0)},
        {"smooth yellow stop", ColourMap::Smooth, 4.0 / 7, qRgb(255, 255, 0)},
        {"smooth end", ColourMap::Smooth, 1.0, qRgb(255, 255, 255)},
        {"below 0 is the start", ColourMap::Viridis, -0.5, Published(0.267004, 0.004874, 0.329415)},
        {"above 1 is the end", ColourMap::Magma, 1.5, Published(0.987053, 0.991438, 0.749504)},
    };
    for (const Case& c : cases)
        EXPECT_LE(Distance(PaletteColour(c.map, c.share), c.expected), 1) << c.name;

    // Between two rows the colour lies between theirs: halfway from row 0 to row 1 of viridis.
    const QRgb between = PaletteColour(ColourMap::Viridis, 0.5 / 255);
    EXPECT_EQ(qBlue(between), static_cast<int>(std::lround((0.329415 + 0.335427) / 2 * 255)));
    // Smooth is continuous: nearby shares give nearby colours, where the heat map's bands meet too.
    for (double share = 0; share < 1; share += 1e-4)
        EXPECT_LE(Distance(PaletteColour(ColourMap::Smooth, share), PaletteColour(ColourMap::Smooth, share + 1e-4)), 4)
            << share;
}

TEST(PosterPalettes, AGammaLiftsFaintCellsAndLeavesTheHeatMapAlone)
{
    const PictureColours grey2{ColourMap::Grey, 200};
    // A quarter of the densest cell at gamma 2 is painted as half.
    EXPECT_EQ(PosterColor(250, 1000, PosterDensity::Linear, grey2), qRgb(128, 128, 128));
    EXPECT_EQ(PosterColor(250, 1000, PosterDensity::Linear, {ColourMap::Grey, 100}), qRgb(64, 64, 64));
    EXPECT_EQ(PosterColor(1000, 1000, PosterDensity::Linear, grey2), qRgb(255, 255, 255));
    EXPECT_EQ(PosterColor(0, 1000, PosterDensity::Linear, grey2), qRgb(0, 0, 0));
    for (const std::uint32_t count : {0u, 1u, 37u, 500u, 1000u})
        for (const PosterDensity density : {PosterDensity::Linear, PosterDensity::Log})
            EXPECT_EQ(PosterColor(count, 1000, density, {ColourMap::Heat, 300}), PosterColor(count, 1000, density))
                << count;
}

// OKLab of an sRGB colour, written out here apart from the program's own.
std::array<double, 3> Oklab(QRgb colour)
{
    const auto linear = [](int byte) {
        const double v = byte / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double r = linear(qRed(colour)), g = linear(qGreen(colour)), b = linear(qBlue(colour));
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s, 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double DegreesBetween(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// The three corner copies of the triangle: the points nearer vertex i than the midpoints of the
// two sides through it, by barycentric coordinate.
int CornerCopyOf(double px, double py)
{
    const auto corner = [](int i) { return std::pair{Triangle[i].x + 0.5, Triangle[i].y + 0.5}; };
    const auto [ax, ay] = corner(0);
    const auto [bx, by] = corner(1);
    const auto [cx, cy] = corner(2);
    const double det = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
    const double l0 = ((by - cy) * (px - cx) + (cx - bx) * (py - cy)) / det;
    const double l1 = ((cy - ay) * (px - cx) + (ax - cx) * (py - cy)) / det;
    const double l2 = 1 - l0 - l1;
    const double lambda[3] = {l0, l1, l2};
    for (int i = 0; i < 3; ++i)
        if (lambda[i] >= 0.52)
            return i;
    return -1;
}

TEST(PosterVertexColours, EachCornerCopyTakesItsVertexsHueAsASimulationOfItsOwnSays)
{
    constexpr int size = 96;
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("vertex.png"));
    QString error;
    ASSERT_EQ(RenderPoster(Job(Triangle, size, 2'000'000, {ColourMap::Vertex, 100}), file, NeverCancel, {}, &error),
              PosterOutcome::Written)
        << error.toStdString();
    const QImage poster(file);
    ASSERT_EQ(poster.width(), size);

    // The game written out plainly: a real point, a real wheel point moved halfway toward the
    // chosen vertex's, and per cell the sums of the wheel points that landed there.
    std::mt19937_64 random(7);
    double x = 250, y = 250, a = 0, b = 0;
    std::vector<double> sumA(size * size), sumB(size * size), count(size * size);
    for (int step = 0; step < 2'000'000; ++step) {
        const int i = static_cast<int>(random() % 3);
        const double angle = 2 * std::numbers::pi * i / 3;
        x += 0.5 * (Triangle[i].x + 0.5 - x);
        y += 0.5 * (Triangle[i].y + 0.5 - y);
        a += 0.5 * (std::cos(angle) - a);
        b += 0.5 * (std::sin(angle) - b);
        if (step < 64)
            continue;
        const int cell = static_cast<int>(y * size / 500) * size + static_cast<int>(x * size / 500);
        sumA[cell] += a;
        sumB[cell] += b;
        count[cell] += 1;
    }

    // Per copy: the mean hue of its cells and their mean saturation, as the poster paints them
    // (chroma over lightness is the wheel point's length, whatever the brightness) and as the
    // simulation has them.
    struct Copy {
        double posterA = 0, posterB = 0, posterLength = 0, simulatedA = 0, simulatedB = 0, simulatedLength = 0;
        int cells = 0;
    };
    Copy copies[3];
    // A vertex's own colour is a wheel point of length 1.
    const std::array<double, 3> full = Oklab(WheelColour(1, 0, 1));
    const double chromaPerLightness = std::hypot(full[1], full[2]) / full[0];
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            const int cell = py * size + px;
            const int copy = CornerCopyOf((px + 0.5) * 500 / size, (py + 0.5) * 500 / size);
            if (copy < 0 || count[cell] < 50 || qGray(poster.pixel(px, py)) < 40)
                continue;
            const std::array<double, 3> lab = Oklab(poster.pixel(px, py));
            const double ma = lab[1] / lab[0] / chromaPerLightness, mb = lab[2] / lab[0] / chromaPerLightness;
            const double sa = sumA[cell] / count[cell], sb = sumB[cell] / count[cell];
            Copy& c = copies[copy];
            c.posterA += ma;
            c.posterB += mb;
            c.posterLength += std::hypot(ma, mb);
            c.simulatedA += sa;
            c.simulatedB += sb;
            c.simulatedLength += std::hypot(sa, sb);
            ++c.cells;
        }
    for (int i = 0; i < 3; ++i) {
        const Copy& c = copies[i];
        ASSERT_GT(c.cells, 100) << "copy " << i;
        const double posterHue = std::atan2(c.posterB, c.posterA) * 180 / std::numbers::pi;
        const double simulatedHue = std::atan2(c.simulatedB, c.simulatedA) * 180 / std::numbers::pi;
        EXPECT_LT(DegreesBetween(posterHue, 120.0 * i), 4.0) << "copy " << i << " hue " << posterHue;
        EXPECT_LT(DegreesBetween(posterHue, simulatedHue), 4.0) << "copy " << i;
        EXPECT_NEAR(c.posterLength / c.cells, c.simulatedLength / c.cells, 0.05) << "copy " << i;
    }
}

TEST(PosterVertexColours, TheThreadsAndTheGameOptionsDoNotChangeAByte)
{
    const QTemporaryDir dir;
    struct Case {
        int size;
        int ratio;
        VertexRule rule;
    };
    // 64 pixels counts into a grid per thread, 2048 into one shared grid.
    for (const Case& c : {Case{64, HalfwayRatio, VertexRule::Any}, Case{2048, 6180, VertexRule::NotSame}}) {
        QByteArray first;
        for (const int threads : {1, 2, 3}) {
            PosterJob job = Job({{250, 20}, {480, 186}, {392, 460}, {108, 460}, {20, 186}}, c.size, 3'000'000,
                                {ColourMap::Vertex, 150}, threads);
            job.ratio = c.ratio;
            job.rule = c.rule;
            const QString file = dir.filePath(QStringLiteral("t%1.png").arg(threads));
            QString error;
            ASSERT_EQ(RenderPoster(job, file, NeverCancel, {}, &error), PosterOutcome::Written) << error.toStdString();
            QFile png(file);
            ASSERT_TRUE(png.open(QIODevice::ReadOnly));
            const QByteArray bytes = png.readAll();
            if (first.isEmpty())
                first = bytes;
            else
                EXPECT_EQ(bytes, first) << c.size << " pixels, " << threads << " threads";
        }
    }
}

TEST(PosterVertexColours, ACellKeepsItsSumsPastTheCountsCapAndAcrossFortyEightBits)
{
    PosterColourCell cell{};
    cell.add(-5, 7);
    EXPECT_EQ(cell.sumA(), -5);
    EXPECT_EQ(cell.sumB(), 7);
    const std::int64_t large = std::int64_t{1} << 46;   // beyond 32 bits, within 48
    cell.add(large, -large);
    EXPECT_EQ(cell.sumA(), large - 5);
    EXPECT_EQ(cell.sumB(), 7 - large);
    cell.add(-large, large);
    EXPECT_EQ(cell.sumA(), -5);
    EXPECT_EQ(cell.sumB(), 7);
}

// The counting keeps a cell in two parts, a low part every landing touches and a high part it
// touches when the low one passes its range: each case starts a cell at a count and sums, counts
// landings into it and reads back the exact count (saturating at the cap) and sums.
TEST(PosterVertexColours, ACountedCellCarriesIntoItsHighPartsExactly)
{
    struct Case {
        const char* name;
        std::uint32_t count;
        std::int64_t sumA, sumB;
        std::int32_t a, b;   // each landing's wheel point
        int landings;
    };
    const std::int64_t lowEdge = std::int64_t{1} << 19;   // where a sum's low part ends
    const std::uint32_t countEdge = std::uint32_t{1} << 24;
    const std::int64_t huge = std::int64_t{1} << 46;
    const Case cases[] = {
        {"within the low parts", 3, 10, -10, 700, -300, 5},
        {"a sum up across its low part's end", 10, lowEdge - 2000, 0, 1024, 0, 3},
        {"a sum down across it", 10, 5, 2000 - lowEdge, 0, -1024, 3},
        {"both sums across, far from nought", 10, 7 * lowEdge - 1, -9 * lowEdge, 1, -1, 2},
        {"sums near the 47-bit bound", 10, huge - 3000, 5000 - huge, 1024, -1024, 4},
        {"the count across its low part's end", countEdge - 2, 0, 0, 1, 1, 4},
        {"the count at the cap, the sums going on", PosterCountLimit - 1, 100, 100, -1024, 1024, 3},
    };
    for (const Case& c : cases) {
        PosterColourCell start{c.count, 0, 0, 0, 0};
        start.add(c.sumA, c.sumB);
        PosterColourCount low{};
        PosterColourCarry high{};
        SplitColourCell(start, low, high);
        const PosterColourCell split = ColourCellOf(low, high);
        EXPECT_EQ(split.count, c.count) << c.name;
        EXPECT_EQ(split.sumA(), c.sumA) << c.name;
        EXPECT_EQ(split.sumB(), c.sumB) << c.name;

        bool carried = false;
        for (int i = 0; i < c.landings; ++i)
            carried |= CountColourLanding(low, high, c.a, c.b);
        const PosterColourCell counted = ColourCellOf(low, high);
        const std::uint64_t expectedCount =
            std::min<std::uint64_t>(std::uint64_t{c.count} + c.landings, PosterCountLimit);
        EXPECT_EQ(counted.count, expectedCount) << c.name;
        EXPECT_EQ(counted.sumA(), c.sumA + std::int64_t{c.a} * c.landings) << c.name;
        EXPECT_EQ(counted.sumB(), c.sumB + std::int64_t{c.b} * c.landings) << c.name;
        // The counting reads a count from its low part alone until told it carried.
        const bool countCarried = (c.count >> 24) != (expectedCount >> 24) || expectedCount == PosterCountLimit;
        EXPECT_EQ(carried, countCarried) << c.name;
    }
}

// Every landing of a one-vertex poster falls on one pixel, far past what a count's low part holds:
// the count and the densest count are exact, and every landing's wheel point is the same.
TEST(PosterVertexColours, APixelOfMillionsOfLandingsKeepsItsExactCountAndSums)
{
    constexpr std::int64_t points = 40'000'000;   // beyond 2^24
    for (const int threads : {1, 3}) {
        const PosterJob job = Job({{250, 250}}, 16, points, {ColourMap::Vertex, 100}, threads);
        PosterColourGrid grid(job.size);
        ASSERT_TRUE(CountPosterPoints(job, grid, NeverCancel));
        const PosterColourCell cell = grid.at(8, 8);
        EXPECT_EQ(cell.count, points) << threads << " threads";
        EXPECT_EQ(grid.maxCount, points) << threads << " threads";
        EXPECT_NE(cell.sumA(), 0) << threads << " threads";
        EXPECT_EQ(cell.sumA() % points, 0) << threads << " threads";
        EXPECT_EQ(cell.sumB() % points, 0) << threads << " threads";
    }
}

TEST(PosterVertexColours, TheMemoryCapCountsTheColourSums)
{
    const std::int64_t fourGigabytes = std::int64_t{4} << 30;
    EXPECT_GE(PosterMemoryBytes(16384, 1, true), std::int64_t{16384} * 16384 * 16);
    EXPECT_TRUE(PosterLimitProblem(16384, 1000, 2, fourGigabytes).isEmpty());
    EXPECT_EQ(PosterLimitProblem(16384, 1000, 2, fourGigabytes, true),
              QStringLiteral("A 16384 x 16384 poster coloured by vertex (16 bytes a pixel) needs about 4.4 GB of "
                             "memory, but only 4.3 GB is available."));
    // The job says it too, before any work.
    PosterJob job = Job(Triangle, 16384, 1000, {ColourMap::Vertex, 100});
    EXPECT_TRUE(PosterJobProblem(job, fourGigabytes).contains(QStringLiteral("coloured by vertex")));
    job.colours.map = ColourMap::Viridis;
    EXPECT_TRUE(PosterJobProblem(job, fourGigabytes).isEmpty());
}

TEST(PosterColourOptions, TheCommandLineReadsColoursAndGammasStrictly)
{
    struct Case {
        QStringList arguments;
        QString message;   // empty: accepted
        PictureColours read = {};
    };
    const QString gammaRange = GammaRange();
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{"--colour", "vertex"}, {}, {ColourMap::Vertex, 100}},
        {{"--colour", "magma", "--gamma", "2.25"}, {}, {ColourMap::Magma, 225}},
        {{"--gamma", "0.2"}, {}, {ColourMap::Heat, 20}},
        {{"--gamma", "5"}, {}, {ColourMap::Heat, 500}},
        {{"--colour", "Viridis"}, "--colour \"Viridis\": the colours are heat, smooth, viridis, magma, grey, vertex"},
        {{"--colour", "rainbow"}, "--colour \"rainbow\": the colours are heat, smooth, viridis, magma, grey, vertex"},
        {{"--gamma", "0.19"}, "--gamma \"0.19\": " + gammaRange},
        {{"--gamma", "5.01"}, "--gamma \"5.01\": " + gammaRange},
        {{"--gamma", "1.125"}, "--gamma \"1.125\": " + gammaRange},
        {{"--gamma", "+2"}, "--gamma \"+2\": " + gammaRange},
        {{"--gamma", "2e0"}, "--gamma \"2e0\": " + gammaRange},
        {{"--gamma", ".5"}, "--gamma \".5\": " + gammaRange},
        {{"--gamma", "2."}, "--gamma \"2.\": " + gammaRange},
        {{"--gamma", " 2"}, "--gamma \" 2\": " + gammaRange},
    };
    for (const Case& c : cases) {
        QCommandLineParser parser;
        AddOptions(parser);
        ASSERT_TRUE(parser.parse(QStringList{"zentrove"} + c.arguments)) << parser.errorText().toStdString();
        std::optional<ColourMap> map;
        std::optional<int> gamma;
        QString error;
        EXPECT_EQ(ReadColourOptions(parser, &map, &gamma, &error), c.message.isEmpty()) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(error, c.message);
        if (c.message.isEmpty()) {
            EXPECT_EQ(map.value_or(ColourMap::Heat), c.read.map) << c.arguments.join(' ').toStdString();
            EXPECT_EQ(gamma.value_or(DefaultGamma), c.read.gamma) << c.arguments.join(' ').toStdString();
        }
    }
    for (const int gamma : {20, 100, 150, 225, 500})
        EXPECT_EQ(ParseGamma(GammaText(gamma)), gamma) << "what is written reads back";
}

} // namespace
