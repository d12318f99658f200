// Posters: where the game lands, that the threads do not change a byte, the colours, the limits,
// cancelling, Ctrl+C on the command line, and the dialogs of the window.
#include "app/CommandLine.h"
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "export/Export.h"
#include "platform/files/FileCommit.h"
#include "platform/ui/Application.h"
#include "poster/Poster.h"
#include "poster/PosterInternal.h"
#include "poster/PosterStep.h"
#include "session/Session.h"
#include "session/SessionFile.h"
#include "app/PosterDialog.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <csignal>
#include <optional>
#include <zlib.h>

namespace {

// The corners are chosen so that the midpoints of the sides are whole pixels too: (135, 250),
// (250, 480) and (365, 250). The test of the empty middle halves these coordinates and so loses
// nothing to rounding.
const std::vector<PosterVertex> Triangle = {{250, 20}, {20, 480}, {480, 480}};

// Nothing is checked here, so the tests of the limits can build jobs with a size of 15 or no
// vertices at all. The vertices are taken by value and moved into the job, which leaves the
// caller's Triangle as it was.
PosterJob Job(std::vector<PosterVertex> vertices, int size, std::int64_t points, int threads = 2,
              PosterDensity density = PosterDensity::Linear)
{
    PosterJob job;
    job.vertices = std::move(vertices);
    job.size = size;
    job.points = points;
    job.threads = threads;
    job.density = density;
    return job;
}

// Shared by the renders that are meant to run to their end. Being const, it can only be handed to
// code that reads the flag, so no test can cancel another one's render through it.
const std::atomic<bool> NeverCancel{false};

// Hidden files are listed as well, so a temporary file left behind under a dotted name counts as a
// leftover just as a half-written poster would.
QStringList FilesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Whether the centre of poster pixel (x, y) lies inside the triangle a, b, c given in 500-grid
// pixels, at least `margin` poster pixels from each edge.
bool InsideTriangle(int x, int y, int size, PosterVertex a, PosterVertex b, PosterVertex c, double margin)
{
    // A vertex stands for the centre of its grid pixel, hence the half added before scaling: on a
    // poster of 512 pixels the scale is 1.024 and x = 250 lands at 250.5 * 1.024 = 256.512.
    const double scale = size / 500.0;
    const auto corner = [scale](PosterVertex v) { return std::pair{(v.x + 0.5) * scale, (v.y + 0.5) * scale}; };
    const auto [ax, ay] = corner(a);
    const auto [bx, by] = corner(b);
    const auto [cx, cy] = corner(c);
    const double px = x + 0.5, py = y + 0.5;
    // Signed distances to each edge, positive inside for either winding.
    const auto distance = [&](double x1, double y1, double x2, double y2) {
        // The cross product divided by the edge's length is the distance in poster pixels, so it
        // can be compared with `margin` directly. The three corners must differ, or an edge of
        // length zero would divide by zero.
        return ((x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)) / std::hypot(x2 - x1, y2 - y1);
    };
    double d1 = distance(ax, ay, bx, by), d2 = distance(bx, by, cx, cy), d3 = distance(cx, cy, ax, ay);
    // Seen from inside, the three distances share one sign. A negative sum there means the corners
    // run the other way round, so all three are turned over together and callers need not care
    // about the order they pass.
    if (d1 + d2 + d3 < 0) {
        d1 = -d1;
        d2 = -d2;
        d3 = -d3;
    }
    // A positive margin shrinks the triangle and a negative one grows it: with -1.5 a pixel up to
    // one and a half pixels beyond an edge still counts as inside.
    return d1 >= margin && d2 >= margin && d3 >= margin;
}

TEST(PosterGame, OneVertexLightsThePixelItsCentreMapsTo)
{
    // The centre of pixel v, (v + 0.5) / 500 of the width, on a poster of `size` pixels.
    struct Case {
        PosterVertex vertex;
        int size;
    };
    const std::vector<Case> cases = {
        {{250, 20}, 16},       {{0, 0}, 16},          {{499, 499}, 16},
        {{0, 499}, 1000},      // centres on the edge between two poster pixels
        {{123, 377}, 4096},    {{499, 0}, 16384},     {{1, 498}, 16384},
    };
    for (const Case& c : cases) {
        PosterGrid grid(c.size);
        // One vertex leaves a single place to land, so all 100000 points must be found in one
        // cell. A point counted on its way there, or lost by either of the two threads, would make
        // the count differ.
        ASSERT_TRUE(CountPosterPoints(Job({c.vertex}, c.size, 100000), grid, NeverCancel));
        // The mapping in whole numbers, free of rounding: vertex 250 at size 16 gives 501 * 16 /
        // 1000 = 8. At size 1000 vertex 0 gives exactly 1, so a centre on the edge between two
        // pixels belongs to the higher one.
        const int x = (2 * c.vertex.x + 1) * c.size / 1000;
        const int y = (2 * c.vertex.y + 1) * c.size / 1000;
        EXPECT_EQ(grid.at(x, y), 100000u) << c.vertex.x << "," << c.vertex.y << " at " << c.size;
        EXPECT_EQ(grid.maxCount, 100000u);
    }
}

TEST(PosterGame, AOneVertexPngIsOneWhitePixelOnBlack)
{
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("dot.png"));
    QString error;
    ASSERT_EQ(RenderPoster(Job({{100, 400}}, 50, 5000), file, NeverCancel, {}, &error), PosterOutcome::Written)
        << error.toStdString();
    const QImage image(file);
    ASSERT_EQ(image.size(), QSize(50, 50));
    // The vertex (100, 400) maps to 201 * 50 / 1000 = 10 across and 801 * 50 / 1000 = 40 down. Its
    // cell holds the maximum count and is therefore white, while the cells with no landing are
    // black.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(image.pixel(x, y), x == 10 && y == 40 ? White : Black) << x << "," << y;
}

TEST(PosterGame, ThreeVerticesLeaveTheMiddleTriangleEmptyAndLightTheCorners)
{
    constexpr int size = 512;
    constexpr std::int64_t points = 3'000'000;
    PosterGrid grid(size);
    ASSERT_TRUE(CountPosterPoints(Job(Triangle, size, points), grid, NeverCancel));
    const PosterVertex a = Triangle[0], b = Triangle[1], c = Triangle[2];
    const auto mid = [](PosterVertex p, PosterVertex q) { return PosterVertex{(p.x + q.x) / 2, (p.y + q.y) / 2}; };
    const PosterVertex ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);

    std::int64_t middle = 0, total = 0, corners[3] = {};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const std::uint32_t count = grid.at(x, y);
            total += count;
            // The two pixels of margin keep clear of the middle triangle's edges. Those edges
            // belong to the corner triangles as well, so pixels cut by them may rightly hold
            // landings.
            if (InsideTriangle(x, y, size, ab, bc, ca, 2.0))
                middle += count;
            // Here the margin is negative, to take in landings in pixels that an edge cuts
            // through. The grown corner triangles overlap a little where they meet at the
            // midpoints, which the tolerance of 0.01 below absorbs.
            corners[0] += InsideTriangle(x, y, size, a, ab, ca, -1.5) ? count : 0;
            corners[1] += InsideTriangle(x, y, size, b, bc, ab, -1.5) ? count : 0;
            corners[2] += InsideTriangle(x, y, size, c, ca, bc, -1.5) ? count : 0;
        }
    // No point may vanish or fall outside the poster. The sum is also what gives the shares below
    // their meaning, since they are divided by the number asked for and not by the number found.
    EXPECT_EQ(total, points);
    EXPECT_EQ(middle, 0);
    // Each corner triangle is the whole figure at half the size: a third of the landings.
    for (const std::int64_t corner : corners)
        EXPECT_NEAR(static_cast<double>(corner) / points, 1.0 / 3.0, 0.01);
}

TEST(PosterGame, TheThreadsDoNotChangeAByte)
{
    const QTemporaryDir dir;
    // One thread counts in the order played; more count into a grid each, but five at 4096 pixels
    // (past the private grids' cap) into one shared grid, sorted.
    for (const auto& [size, density] : {std::pair{700, PosterDensity::Linear}, std::pair{700, PosterDensity::Log},
                                        std::pair{4096, PosterDensity::Log}}) {
        QByteArray first;
        for (const int threads : {1, 2, 5}) {
            const QString file = dir.filePath(QStringLiteral("t%1.png").arg(threads));
            QString error;
            ASSERT_EQ(RenderPoster(Job(Triangle, size, 4'000'000, threads, density), file, NeverCancel, {}, &error),
                      PosterOutcome::Written)
                << error.toStdString();
            QFile png(file);
            ASSERT_TRUE(png.open(QIODevice::ReadOnly));
            const QByteArray bytes = png.readAll();
            if (first.isEmpty())
                first = bytes;
            else
                EXPECT_EQ(bytes, first) << threads << " threads";
        }
    }
}

// A tall picture is deflated in bands on the threads and joined into one zlib stream: the
// stream inflates whole (its Adler-32 checked) to exactly the rows the grid paints, and the file
// is the same byte for byte whatever the number of threads.
TEST(PosterWrite, ABandedPngIsOneStreamOfTheGridsRowsOnAnyThreads)
{
    const PosterJob job = Job(Triangle, 1200, 3'000'000, 1, PosterDensity::Log);
    PosterGrid grid(job.size);
    ASSERT_TRUE(CountPosterPoints(job, grid, NeverCancel));
    const QTemporaryDir dir;
    QByteArray first;
    for (const int threads : {1, 4, 9}) {
        const QString file = dir.filePath(QStringLiteral("t%1.png").arg(threads));
        QString error;
        ASSERT_TRUE(WritePosterPng(grid, job.density, file, NeverCancel, &error, {}, 0.0, threads))
            << error.toStdString();
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        const QByteArray bytes = png.readAll();
        if (first.isEmpty())
            first = bytes;
        else
            EXPECT_EQ(bytes, first) << threads << " threads";
    }

    QByteArray stream;
    int chunks = 0;
    for (qsizetype at = 8; at + 12 <= first.size();) {
        const auto length = static_cast<qsizetype>(qFromBigEndian<quint32>(first.constData() + at));
        if (first.mid(at + 4, 4) == "IDAT") {
            stream += first.mid(at + 8, length);
            ++chunks;
        }
        at += 12 + length;
    }
    EXPECT_GT(chunks, 2) << "the picture should take several bands";
    const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(job.size);
    std::vector<unsigned char> rows(rowBytes * static_cast<std::size_t>(job.size) + 1);
    uLongf inflated = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &inflated, reinterpret_cast<const Bytef*>(stream.constData()),
                         static_cast<uLong>(stream.size())),
              Z_OK);
    ASSERT_EQ(inflated, rowBytes * static_cast<std::size_t>(job.size));
    for (int y = 0; y < job.size; ++y) {
        const unsigned char* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        ASSERT_EQ(row[0], 0) << "row " << y << " should carry no filter";
        for (int x = 0; x < job.size; ++x) {
            const QRgb expected = PosterColor(grid.at(x, y), grid.maxCount, job.density);
            const unsigned char* pixel = row + 1 + 3 * x;
            ASSERT_EQ(qRgb(pixel[0], pixel[1], pixel[2]), expected) << x << "," << y;
        }
    }
}

// A map's step skips the check that a landing is inside only where the map takes the whole poster
// into itself; a map marked so wrongly would count landings outside into cells past the grid. The
// general step, which checks, lands inside from every corner of the poster exactly then.
TEST(PosterWholeGame, OnlyAMapThatKeepsThePosterInsideSkipsTheCheck)
{
    struct Case {
        const char* name;
        AffineMap map;
        std::optional<bool> keepsInside;   // none: as the corners say
    };
    const Case cases[] = {
        {"halving toward a corner", {0.5, 0, 0, 0.5, 0, 0}, true},
        {"the square onto itself", {1, 0, 0, 1, 0, 0}, true},
        {"a map that grows", {1.5, 0, 0, 1.5, 0, 0}, false},
        {"halving, shifted past the far edge", {0.5, 0, 0, 0.5, 0.51, 0}, false},
        {"halving, shifted past the near edge", {0.5, 0, 0, 0.5, 0, -0.01}, false},
        {"sheared past a corner", {0.5, 0.6, 0, 0.5, 0, 0}, false},
        {"a quarter turn about the centre", {0, -1, 1, 0, 1, 0}, std::nullopt},
        {"a mirror that rounds to the edge", {-1, 0, 0, 1, 1, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PosterJob job = Job({{250, 250}}, 64, 1000);
        job.game.isMap[0] = true;
        job.game.map[0] = c.map;
        static PosterWholePlan whole;
        MakeWholeGamePlan(job, whole);
        bool fromEveryCorner = true;
        for (const std::int64_t x : {std::int64_t{0}, PosterWholeWidth - 1})
            for (const std::int64_t y : {std::int64_t{0}, PosterWholeWidth - 1}) {
                PosterWholeState state{PosterChainSeed(0), x, y, whole.start};
                std::uint32_t slot = 0;
                fromEveryCorner = PosterWholeJump<0>(state, whole, slot) && fromEveryCorner;
            }
        const bool skipsTheCheck = (PosterWholeForm(whole) & PosterWholeContained) != 0;
        EXPECT_EQ(skipsTheCheck, fromEveryCorner);
        if (c.keepsInside) {
            EXPECT_EQ(skipsTheCheck, *c.keepsInside);
        }
    }
}

TEST(PosterGame, ADoubledVertexWeighsDouble)
{
    PosterGrid grid(64);
    ASSERT_TRUE(CountPosterPoints(Job({{10, 10}, {10, 10}, {489, 489}}, 64, 600000), grid, NeverCancel));
    std::int64_t nearFirst = 0, all = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            all += grid.at(x, y);
            // The middle of the line lies at (10.5 + 489.5) / 2 = 250 of 500, which is the left
            // edge of column 32 of 64. A jump half way to a vertex ends in that vertex's half, so
            // the share of landings there equals the chance of picking it.
            nearFirst += x < 32 ? grid.at(x, y) : 0;
        }
    // The points lie on the line between the two; two thirds of them in the half nearer the first.
    EXPECT_NEAR(static_cast<double>(nearFirst) / static_cast<double>(all), 2.0 / 3.0, 0.01);
}

TEST(PosterColor, LogAndLinearAgreeAtNothingAndAtTheMaximumAndLogLiftsFaintCells)
{
    // The maxima run from a single landing up to PosterCountLimit, so that both ends of the ramp
    // must be exact for a nearly empty picture as well as for the fullest one.
    for (const std::uint32_t max : {1u, 2u, 1000u, 70000u, 5'000'000u, PosterCountLimit}) {
        for (const PosterDensity density : {PosterDensity::Linear, PosterDensity::Log}) {
            EXPECT_EQ(PosterColor(0, max, density), qRgb(0, 0, 0)) << max;
            EXPECT_EQ(PosterColor(max, max, density), qRgb(255, 255, 255)) << max;
        }
    }
    // One landing against a million: black on the linear ramp, a visible blue on the log one.
    EXPECT_EQ(PosterColor(1, 1'000'000, PosterDensity::Linear), qRgb(0, 0, 0));
    // 1792 * log(2) / log(1000001) is about 89.9, and the fraction is cut off and not rounded:
    // step 89 of the ramp, not 90.
    EXPECT_EQ(PosterColor(1, 1'000'000, PosterDensity::Log), DensityColor(89, 1792));
    // log(1 + c) / log(1 + max) = 1/2 is half way up the ramp.
    EXPECT_EQ(PosterColor(99, 9999, PosterDensity::Log), DensityColor(896, 1792));
}

// Every pixel of the PNG against the ramp Render uses, at counts inside and beyond the table of
// precomputed colours, and the log picture against its formula.
TEST(PosterColor, ThePngPaintsEveryCountAsTheRampSays)
{
    // Two vertices, one sixteen times as heavy: every landing on the line between them, piling up
    // near the heavy one and thinning out to a few near the light one.
    std::vector<PosterVertex> line(16, PosterVertex{470, 250});
    // Of the 17 entries 16 are the heavy vertex, so a landing near the light end needs several
    // rare picks in a row. On 40 pixels the line runs through row 20, from column 2 to column 37.
    line.push_back({30, 250});
    const PosterJob job = Job(line, 40, 20'000'000);
    PosterGrid grid(job.size);
    ASSERT_TRUE(CountPosterPoints(job, grid, NeverCancel));
    // Checks the test's own picture: unless some cell holds more than 65536 landings, the
    // comparison below would cover small counts alone and say nothing about the large ones.
    ASSERT_GT(grid.maxCount, 1u << 16);
    const QTemporaryDir dir;
    for (const PosterDensity density : {PosterDensity::Linear, PosterDensity::Log}) {
        const QString file = dir.filePath(QStringLiteral("line.png"));
        QString error;
        // Both pictures are made from the one grid counted above, so a difference between them can
        // come from the colours alone.
        ASSERT_TRUE(WritePosterPng(grid, density, file, NeverCancel, &error)) << error.toStdString();
        const QImage image(file);
        int faint = 0;
        for (int y = 0; y < job.size; ++y)
            for (int x = 0; x < job.size; ++x) {
                const std::uint32_t count = grid.at(x, y);
                // DensityColor is called with signed counts. The conversion cannot overflow here,
                // because no cell can hold more than the 20,000,000 points of the whole job.
                const auto max = static_cast<std::int32_t>(grid.maxCount);
                const QRgb linear = DensityColor(static_cast<std::int32_t>(count), max);
                // The formula is worked out afresh for each pixel and cut down to a whole step of
                // 1792. A cell without landings needs no special case, since log1p(0) is 0 and
                // gives step 0.
                const QRgb expected =
                    density == PosterDensity::Linear
                        ? linear
                        : DensityColor(static_cast<std::int32_t>(1792 * std::log1p(count) / std::log1p(max)), 1792);
                ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y << " count " << count;
                // Counts the cells that were hit but come out black on the linear ramp. Without
                // any of them the picture would have no place where the log ramp has to lift a
                // faint cell out of the black.
                faint += count > 0 && linear == qRgb(0, 0, 0);
            }
        EXPECT_GT(faint, 0) << "the line should have cells too faint for the linear ramp";
    }
}

TEST(PosterLimits, PointsAreReadWrittenOutOrAsAPowerOfTen)
{
    // Three kinds of answer are told apart. Text that is no whole number gives -1, as 1.25e1 does,
    // being 12.5. Zero is read as it stands and left for the limits to refuse. 1e99 stops at one
    // above the maximum, so it is reported as too large without overflowing.
    const std::vector<std::pair<QString, std::int64_t>> cases = {
        {"2e9", 2'000'000'000},     {"2E9", 2'000'000'000},   {"2.5e9", 2'500'000'000},
        {"1e11", 100'000'000'000},  {"134217728", 134217728}, {" 7 ", 7},
        {"0", 0},                   {"1.5", -1},              {"1.25e1", -1},
        {"abc", -1},                {"-5", -1},               {"2e", -1},
        {"", -1},                   {"1e99", MaxPosterPoints + 1},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParsePosterPoints(text), value) << text.toStdString();
}

TEST(PosterLimits, TheCommandLineRefusesWhatCannotBeMadeWithAClearMessage)
{
    struct Case {
        QStringList arguments;
        QString message; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--size", "512"}, {}},
        {{"--size", "16", "--points", "2e9", "--density", "log", "--threads", "3"}, {}},
        {{"--size", "15"}, "--size must be a whole number from 16 to 16384, not \"15\"."},
        {{"--size", "16385"}, "--size must be a whole number from 16 to 16384, not \"16385\"."},
        {{"--size", "big"}, "--size must be a whole number from 16 to 16384, not \"big\"."},
        {{"--size", "64", "--points", "0"},
         "--points must be a whole number from 1 to 1e11, such as 2000000000 or 2e9, not \"0\"."},
        {{"--size", "64", "--points", "2e12"},
         "--points must be a whole number from 1 to 1e11, such as 2000000000 or 2e9, not \"2e12\"."},
        {{"--size", "64", "--density", "sqrt"}, "--density must be linear or log, not \"sqrt\"."},
        {{"--size", "64", "--threads", "0"}, "--threads must be a whole number from 1 to 64, not \"0\"."},
        {{"--points", "1e9"}, "--points makes sense only for a poster: give --size too."},
        {{"--density", "log"}, "--density makes sense only for a poster: give --size too."},
    };
    for (const Case& c : cases) {
        QCommandLineParser parser;
        AddOptions(parser);
        ASSERT_TRUE(parser.parse(QStringList{"zentrove"} + c.arguments)) << parser.errorText().toStdString();
        QString error;
        const std::optional<PosterJob> request = PosterRequestFromCommandLine(parser, &error);
        EXPECT_EQ(request.has_value(), c.message.isEmpty()) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(error, c.message);
    }

    QCommandLineParser parser;
    AddOptions(parser);
    ASSERT_TRUE(parser.parse({"zentrove", "--size", "2048", "--density", "log", "--points", "2.5e9"}));
    const std::optional<PosterJob> request = PosterRequestFromCommandLine(parser, nullptr);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->size, 2048);
    EXPECT_EQ(request->points, 2'500'000'000);
    EXPECT_EQ(request->density, PosterDensity::Log);
    EXPECT_EQ(request->threads, DefaultPosterThreads());
    ASSERT_TRUE(parser.parse({"zentrove", "--size", "2048"}));
    EXPECT_EQ(PosterRequestFromCommandLine(parser, nullptr)->points, DefaultPosterPoints(2048));
}

TEST(PosterLimits, ARefusedPosterSaysWhyAndWritesNothing)
{
    struct Case {
        PosterJob job;
        QString message;
    };
    const std::vector<Case> cases = {
        {Job({}, 64, 1000), "There is no vertex to draw: place at least one on the drawing area first."},
        {Job(Triangle, 15, 1000), "The poster's size must be from 16 to 16384 pixels, not 15."},
        {Job(Triangle, 20000, 1000), "The poster's size must be from 16 to 16384 pixels, not 20000."},
        {Job(Triangle, 64, 0), "The number of points must be from 1 to 100000000000 (1e11), not 0."},
        {Job(Triangle, 64, MaxPosterPoints + 1),
         "The number of points must be from 1 to 100000000000 (1e11), not 100000000001."},
        {Job(Triangle, 64, 1000, 65), "The number of threads must be from 1 to 64, not 65."},
        {Job({{250, 500}}, 64, 1000), "The vertex (250, 500) lies outside the drawing area."},
    };
    const QTemporaryDir dir;
    for (const Case& c : cases) {
        QString error;
        EXPECT_EQ(RenderPoster(c.job, dir.filePath(QStringLiteral("refused.png")), NeverCancel, {}, &error),
                  PosterOutcome::Failed);
        EXPECT_EQ(error, c.message);
    }
    EXPECT_TRUE(FilesIn(dir).isEmpty()) << FilesIn(dir).join(' ').toStdString();

    // Memory is judged from the size and the threads, against what the system has free.
    EXPECT_EQ(PosterLimitProblem(16384, 1000, 2, std::int64_t{512} << 20),
              "A 16384 x 16384 poster needs about 1.2 GB of memory, but only 0.5 GB is available.");
    EXPECT_GT(PosterMemoryBytes(16384, 8), PosterMemoryBytes(16384, 1));
    EXPECT_GE(PosterMemoryBytes(16384, 1), std::int64_t{16384} * 16384 * 4);
    EXPECT_TRUE(PosterLimitProblem(16384, 1000, 2, std::int64_t{4} << 30).isEmpty());

    // A file that cannot be written is a failure with the reason, and leaves nothing behind.
    QString error;
    EXPECT_EQ(RenderPoster(Job(Triangle, 64, 1000), dir.filePath(QStringLiteral("no/such/folder/p.png")), NeverCancel,
                           {}, &error),
              PosterOutcome::Failed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot be written ("))) << error.toStdString();
    EXPECT_TRUE(FilesIn(dir).isEmpty());
}

// Takes `room` bytes and then refuses, as a full disk does.
class FullDevice : public QIODevice {
public:
    explicit FullDevice(qint64 room)
        : room_(room)
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        if (size > room_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        room_ -= size;
        return size;
    }

private:
    qint64 room_;
};

// Whichever step fails, opening the file, writing the PNG or putting the file in place, the
// message gives the reason in the same words, naming no file (whoever shows it names the file,
// once), and no file is left.
TEST(PosterWrite, EveryFailureSaysTheFileCannotBeWrittenAndWhy)
{
    const PosterJob job = Job(Triangle, 256, 100000);
    PosterGrid grid(job.size);
    ASSERT_TRUE(CountPosterPoints(job, grid, NeverCancel));
    QString error;

    // A picture written in one stream, and one in bands (whose disk fills in the first band or later).
    for (const auto& [size, room] : {std::pair{256, 100}, std::pair{1200, 100}, std::pair{1200, 20000}}) {
        FullDevice renderTarget(room);
        EXPECT_EQ(RenderPoster(Job(Triangle, size, 100000, 3), renderTarget, NeverCancel, {}, &error),
                  PosterOutcome::Failed)
            << size;
        EXPECT_EQ(error, "cannot be written (No space left on device)") << size << " " << room;
        error.clear();
    }
    FullDevice pngTarget(100);
    EXPECT_FALSE(WritePosterPng(grid, job.density, pngTarget, NeverCancel, &error));
    EXPECT_EQ(error, "cannot be written (No space left on device)");

    const QTemporaryDir dir;
    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/p.png"));
    platform::PendingFile probe(nowhere);
    ASSERT_FALSE(probe.open());
    const QString cannotOpen = QStringLiteral("cannot be written (%1)").arg(probe.errorString());
    error.clear();
    EXPECT_EQ(RenderPoster(job, nowhere, NeverCancel, {}, &error), PosterOutcome::Failed);
    EXPECT_EQ(error, cannotOpen);
    error.clear();
    EXPECT_FALSE(WritePosterPng(grid, job.density, nowhere, NeverCancel, &error));
    EXPECT_EQ(error, cannotOpen);
    EXPECT_TRUE(FilesIn(dir).isEmpty());

    // The folder taken away while the PNG is written: the file cannot be put in place.
    for (const bool whole : {true, false}) {
        QTemporaryDir gone;
        const QString file = gone.filePath(QStringLiteral("p.png"));
        const auto removeFolder = [&gone](double) { gone.remove(); };
        error.clear();
        if (whole)
            EXPECT_EQ(RenderPoster(job, file, NeverCancel, removeFolder, &error), PosterOutcome::Failed);
        else
            EXPECT_FALSE(WritePosterPng(grid, job.density, file, NeverCancel, &error, removeFolder));
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot be written ("))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("p.png"))) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// On its way to the command line's message a poster's failure keeps its one shape, and the
// message names the file once: "p.png: cannot be written (...)", as the other exports say it.
TEST(PosterWrite, TheExportNamesTheFileOnce)
{
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.png"));
    const PosterRenderer fullDisk = [](QIODevice&, const QString&, QString* problem) {
        FullDevice full(100);
        return RenderPoster(Job(Triangle, 256, 100000), full, NeverCancel, {}, problem);
    };
    try {
        ExportFiles({{file, ExportKind::Png}}, -1, 60, {}, fullDisk);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), file + QStringLiteral(": cannot be written (No space left on device)"));
    }
    EXPECT_TRUE(FilesIn(dir).isEmpty());
}

TEST(PosterCancel, ACancelledRenderLeavesNoFile)
{
    // Cancelled while counting, and while writing the PNG (a big picture of few points).
    struct Case {
        const char* when;
        PosterJob job;
        // The share of the work at which the progress callback raises the flag. 0.0 cancels at the
        // first report, while 0.3 lets the picture of few points get on to its writing first.
        double cancelAt;
    };
    const std::vector<Case> cases = {
        {"counting", Job(Triangle, 64, 50'000'000'000), 0.0},
        {"writing", Job(Triangle, 4096, 1000), 0.3},
    };
    for (const Case& c : cases) {
        const QTemporaryDir dir;
        std::atomic<bool> cancel{false};
        double last = 0;
        QString error;
        const PosterOutcome outcome = RenderPoster(c.job, dir.filePath(QStringLiteral("poster.png")), cancel,
                                                   [&](double fraction) {
                                                       last = fraction;
                                                       if (fraction >= c.cancelAt)
                                                           cancel = true;
                                                   },
                                                   &error);
        EXPECT_EQ(outcome, PosterOutcome::Cancelled) << c.when;
        // Cancelling is an outcome of its own and not a failure, so there must be no text that a
        // caller could show as an error.
        EXPECT_TRUE(error.isEmpty()) << c.when;
        // The last share reported shows that the render stopped soon after the flag was raised.
        // One that ran on to its end and then threw its file away would have reported more.
        EXPECT_LT(last, 0.9) << c.when;
        EXPECT_TRUE(FilesIn(dir).isEmpty()) << c.when << ": " << FilesIn(dir).join(' ').toStdString();
    }
}

// Whether a process has set its own handler for a signal, as the kernel shows it.
bool CatchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The line holds a hexadecimal mask in which bit n - 1 stands for signal n. A mask of 4002 has
    // bits 1 and 14 set, which are SIGINT (2) and SIGTERM (15).
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    // A process that has already gone, or a status without the line, counts as not catching the
    // signal, so the caller goes on polling until its time is up.
    return false;
}

TEST(PosterCommandLine, CtrlCStopsTheExportAndLeavesNoFile)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        const QTemporaryDir dir;
        QProcess process;
        process.start(QStringLiteral(POSTER_EXPORT), {dir.filePath(QStringLiteral("big.png")), "--size", "4096",
                                                      "--points", "1e11", "--threads", "2"});
        ASSERT_TRUE(process.waitForStarted());
        // The signal must wait for the handler. Sent earlier, it would end the process by its
        // default action, and the exit would be a crash instead of the orderly one expected below.
        QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(process.processId(), signal), 20000);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(process.exitCode(), 1) << signal;
        // Standard error is no terminal here: no progress bar, only the one message.
        EXPECT_EQ(process.readAllStandardError(), "poster_export: Interrupted: big.png was not written.\n") << signal;
        EXPECT_TRUE(FilesIn(dir).isEmpty()) << FilesIn(dir).join(' ').toStdString();
    }
}

TEST(PosterCommandLine, AnExportWritesThePosterQuietlyWhenNoTerminalWatches)
{
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("small.png"));
    QProcess process;
    // QProcess reads standard error through a pipe, so the export sees no terminal. The number of
    // points is left out, which takes the command line through its default for the size.
    process.start(QStringLiteral(POSTER_EXPORT), {file, "--size", "300", "--density", "log"});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().isEmpty());
    EXPECT_EQ(QImage(file).size(), QSize(300, 300));
}

TEST(PosterCommandLine, OnATerminalABarShowsTheShareDoneAndTheTimeLeft)
{
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bar.png"));
    // script(1) gives the export a terminal of its own and copies what it shows.
    QProcess terminal;
    // One thread and 6e8 points make the export last long enough to show both states of the bar,
    // first without and then with a time left. The command is split by a shell, so neither path
    // may contain a space.
    const QString command =
        QStringLiteral("%1 %2 --size 512 --points 6e8 --threads 1").arg(QStringLiteral(POSTER_EXPORT), file);
    // With -e the exit code of script is that of the export, which the check below relies on. The
    // recording itself goes to /dev/null, because the copy on standard output is the one that is
    // read.
    terminal.start(QStringLiteral("script"), {"-qfec", command, "/dev/null"});
    ASSERT_TRUE(terminal.waitForFinished(120000));
    ASSERT_EQ(terminal.exitCode(), 0) << terminal.readAllStandardError().toStdString();
    const QString shown = QString::fromLocal8Bit(terminal.readAllStandardOutput());
    // Each drawing starts with a carriage return and so covers the one before. At the start there
    // is no speed to judge by, so the bar may still be empty and says "estimating" in place of a
    // time.
    EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("\\rbar\\.png \\[#* *\\] +\\d+% estimating"))))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("\\rbar\\.png \\[#+ *\\] +\\d+% \\d+:\\d\\d left"))))
        << shown.toStdString();
    // The bar is wiped at the end, leaving the terminal's line as it found it.
    EXPECT_TRUE(shown.endsWith(QLatin1Char('\r'))) << shown.toStdString();
    EXPECT_EQ(QImage(file).size(), QSize(512, 512));
}

// Walks the window's way to a poster: Ctrl+P, the options, the file's name, the render. The
// dialogs do not hold up the caller, so the helpers find them among the application's top-level
// widgets once they are visible.
class PosterWindowTest : public WindowTest {
protected:
    void placeTriangle()
    {
        for (const PosterVertex& v : Triangle)
            click(Qt::LeftButton, v.x, v.y);
    }

    // Dialogs that were closed but not yet deleted are still in the list, hence the check for
    // visibility. The result is null when none of this type is showing, and the tests use that as
    // well.
    template <typename Dialog>
    Dialog* shown()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    PosterDialog* pressCtrlP()
    {
        QTest::keyClick(window(), Qt::Key_P, Qt::ControlModifier);
        PosterDialog* dialog = nullptr;
        // On failure QTRY_VERIFY leaves with a plain return, which a function returning a pointer
        // does not allow. The lambda catches that return, and callers must check for a null
        // dialog.
        [&] { QTRY_VERIFY((dialog = shown<PosterDialog>()) != nullptr); }();
        return dialog;
    }

    void saveAs(const QString& file)
    {
        QFileDialog* files = nullptr;
        [&] { QTRY_VERIFY((files = shown<QFileDialog>()) != nullptr); }();
        ASSERT_NE(files, nullptr);
        // Typed into the name box, as a user does.
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The box is looked up by the name it has in Qt's own file dialog. A dialog drawn by the
        // desktop has no such child, and the helper stops here.
        ASSERT_NE(name, nullptr);
        name->setText(file);
        QTest::keyClick(name, Qt::Key_Return);
    }
};

TEST_F(PosterWindowTest, CtrlPAsksWithTheDefaultsFilledInAndRendersTheVerticesOfThatMoment)
{
    placeTriangle();
    PosterDialog* dialog = pressCtrlP();
    ASSERT_NE(dialog, nullptr);
    // A second Ctrl+P brings the open dialog forward: one poster at a time.
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    QApplication::processEvents();
    int dialogs = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        dialogs += qobject_cast<PosterDialog*>(widget) != nullptr && widget->isVisible();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(dialog->sizeBox->value(), 4096);
    EXPECT_EQ(dialog->pointsEdit->text(), QString::number(DefaultPosterPoints(4096)));
    EXPECT_EQ(dialog->densityBox->currentIndex(), 0);
    // The points follow the size while the user has not typed their own.
    dialog->sizeBox->setValue(256);
    EXPECT_EQ(dialog->pointsEdit->text(), QString::number(DefaultPosterPoints(256)));
    dialog->densityBox->setCurrentIndex(1);
    QTest::keyClick(dialog, Qt::Key_Return);

    // The vertices were taken when the dialog was accepted: a Reset now changes nothing.
    clickButton(form->ButtonReset);
    const QTemporaryDir dir;
    // The name is typed without a suffix, yet the poster is looked for as triangle.png, so saving
    // has to add it.
    saveAs(dir.filePath(QStringLiteral("triangle")));
    const QString file = dir.filePath(QStringLiteral("triangle.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!PosterRendering(), 60000);
    EXPECT_TRUE(errors->boxes.empty());

    PosterGrid grid(256);
    // The expected poster is counted from the constant triangle, since the window's vertices are
    // gone after the Reset. It uses two threads whatever number the dialog used, which works
    // because the threads do not change the bytes.
    ASSERT_TRUE(CountPosterPoints(Job(Triangle, 256, DefaultPosterPoints(256)), grid, NeverCancel));
    const QString expected = dir.filePath(QStringLiteral("expected.png"));
    ASSERT_TRUE(WritePosterPng(grid, PosterDensity::Log, expected, NeverCancel, nullptr));
    QFile made(file), wanted(expected);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    ASSERT_TRUE(wanted.open(QIODevice::ReadOnly));
    EXPECT_EQ(made.readAll(), wanted.readAll());
}

TEST_F(PosterWindowTest, TheWindowGoesOnWhileAPosterRendersAndCancelLeavesNoFile)
{
    placeTriangle();
    PosterDialog* dialog = pressCtrlP();
    ASSERT_NE(dialog, nullptr);
    dialog->sizeBox->setValue(1024);
    // The largest number of points allowed keeps the render going through all the steps below. A
    // short one might be over before Cancel is pressed.
    dialog->pointsEdit->setText(QStringLiteral("1e11"));
    dialog->accept();
    const QTemporaryDir dir;
    saveAs(dir.filePath(QStringLiteral("long.png")));
    ASSERT_TRUE(PosterRendering());
    QProgressDialog* progress = nullptr;
    QTRY_VERIFY((progress = shown<QProgressDialog>()) != nullptr);

    // Run and Render work while the poster renders.
    clickButton(form->ButtonRun);
    // The sum is that of one Run and no more, which shows that the poster's points are counted in
    // a grid of their own and not in the window's.
    EXPECT_EQ(gridSum(), IterationsPerRun);
    clickButton(form->ButtonRender);
    EXPECT_EQ(pixel(0, 0), Black);
    // Ctrl+P again brings the render forward and says one is running, instead of starting another.
    // (Called as the key calls it: the progress dialog may hold the keyboard.)
    platform::Guarded(form.get(), &TForm1::ShortcutPosterActivated)();
    QApplication::processEvents();
    EXPECT_EQ(shown<PosterDialog>(), nullptr);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_TRUE(errors->boxes[0].text.startsWith(QLatin1String("A poster is being rendered"))) << errors->boxes[0].text.toStdString();

    // Waits until the bar has moved, so that Cancel meets a render in full work and not one that
    // has yet to begin.
    QTRY_VERIFY(progress->value() > 0);
    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!PosterRendering(), 20000);
    EXPECT_EQ(errors->boxes.size(), 1u);
    EXPECT_TRUE(FilesIn(dir).isEmpty()) << FilesIn(dir).join(' ').toStdString();
}

TEST_F(PosterWindowTest, ABadValueOrNoVertexIsReportedAndTheDialogStays)
{
    PosterDialog* dialog = pressCtrlP();
    ASSERT_NE(dialog, nullptr);
    dialog->accept();
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_EQ(errors->boxes[0].text, "There is no vertex to draw: place at least one on the drawing area first.");
    EXPECT_TRUE(dialog->isVisible());

    // The refused dialog stays open and has to be closed first. Otherwise the next Ctrl+P would
    // bring it forward again instead of opening a new one.
    dialog->reject();
    placeTriangle();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    dialog = pressCtrlP();
    ASSERT_NE(dialog, nullptr);
    dialog->pointsEdit->setText(QStringLiteral("lots"));
    dialog->accept();
    ASSERT_EQ(errors->boxes.size(), 2u);
    EXPECT_EQ(errors->boxes[1].text,
              "The number of points must be a whole number from 1 to 1e11, such as 2000000000 or 2e9, not \"lots\".");
    EXPECT_TRUE(dialog->isVisible());
    // The file dialog comes after the values have been accepted, so nobody is asked for a name for
    // a poster that cannot be made.
    EXPECT_EQ(shown<QFileDialog>(), nullptr);
}

TEST_F(PosterWindowTest, TheColoursListOffersTheSessionsColoursAndTheChoiceIsSavedWithIt)
{
    placeTriangle();
    PosterDialog* dialog = pressCtrlP();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->colourBox->count(), ColourMapNames().size());
    EXPECT_EQ(dialog->colourBox->currentData().toInt(), static_cast<int>(ColourMap::Heat));
    // A session opened while the dialog is open brings its colours into the list.
    const QTemporaryDir dir;
    const QString magma = dir.filePath(QStringLiteral("magma.zentrove"));
    QFile file(magma);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("zentrove-session 1\nvertex 250 20\nvertex 20 480\nvertex 480 480\ncolour magma\ngamma 2\n");
    file.close();
    OpenSession(magma);
    EXPECT_EQ(dialog->colourBox->currentData().toInt(), static_cast<int>(ColourMap::Magma));
    EXPECT_DOUBLE_EQ(dialog->gammaBox->value(), 2.0);

    // The dialog remembers the last poster's points and density: this one's are set whole.
    dialog->sizeBox->setValue(64);
    dialog->pointsEdit->setText(QString::number(DefaultPosterPoints(64)));
    dialog->densityBox->setCurrentIndex(0);
    dialog->colourBox->setCurrentIndex(dialog->colourBox->findData(static_cast<int>(ColourMap::Vertex)));
    dialog->gammaBox->setValue(1.25);
    QTest::keyClick(dialog, Qt::Key_Return);
    saveAs(dir.filePath(QStringLiteral("vertex.png")));
    QTRY_VERIFY_WITH_TIMEOUT(!PosterRendering(), 60000);
    EXPECT_TRUE(errors->boxes.empty());

    // The poster is the engine's of the same job, and the session now says so too.
    const QString expected = dir.filePath(QStringLiteral("expected.png"));
    PosterJob job = Job(Triangle, 64, DefaultPosterPoints(64), DefaultPosterThreads());
    job.colours = {ColourMap::Vertex, 125};
    ASSERT_EQ(RenderPoster(job, expected, NeverCancel, {}, nullptr), PosterOutcome::Written);
    QFile made(dir.filePath(QStringLiteral("vertex.png"))), wanted(expected);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    ASSERT_TRUE(wanted.open(QIODevice::ReadOnly));
    EXPECT_EQ(made.readAll(), wanted.readAll());
    const QByteArray saved = WriteSession(CurrentSession());
    EXPECT_TRUE(saved.contains("\ncolour vertex\ngamma 1.25\n")) << saved.toStdString();
}

} // namespace
