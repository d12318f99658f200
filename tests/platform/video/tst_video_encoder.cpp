// The video encoder's files read back with FFmpeg's own demuxers and decoders: the play head (a
// 2-pixel white line) must be sharp and reach each new column in the very frame due, the click
// that goes with each step must be heard at its sample, and the same input must give the same bytes.
#include "platform/video/VideoEncoder.h"
#include "tests/platform/support/ChildProcess.h"
#include "tests/platform/support/VideoProbe.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform;

const char* containerName(VideoContainer c)
{
    return c == VideoContainer::Mp4 ? "Mp4" : "WebM";
}

// GoogleTest puts the returned text into the test's name, so it may hold letters, digits and
// underscores and must differ between the parameters of one suite.
std::string containerParamName(const testing::TestParamInfo<VideoContainer>& param)
{
    return containerName(param.param);
}

// What goes into an encoder: `frames` pictures, made on demand, and stereo sound.
struct Media {
    int frames = 0;
    // write() calls this once per index, counting up from 0, at the moment the picture is due. A
    // callback may rely on that order, as the one that repaints a kept picture in place does.
    std::function<QImage(int)> frame;
    // Both channels must have the same length: write() takes the number of samples from `left` and
    // reads `right` with the same offsets.
    std::vector<float> left, right;
};

// Feeds `media` as a program would, frames and sound interleaved by time; the sound in pieces of
// the sizes in `chunks`, taken in turn (by default about a frame's worth each).
QString write(const VideoFormat& format, QIODevice& out, const Media& media, std::vector<int> chunks = {})
{
    // At 48000 Hz and 30 fps this is 1600 samples, at 44100 Hz and 30 fps 1470.
    if (chunks.empty())
        chunks = {format.sampleRate / format.fps};
    VideoEncoder encoder;
    QString error;
    if (!encoder.open(format, out, &error))
        return error;
    const int samples = static_cast<int>(media.left.size());
    int frame = 0, sample = 0;
    for (std::size_t piece = 0; frame < media.frames || sample < samples;) {
        // The start time of the next sample is compared with that of the next frame, and a tie
        // goes to the picture. At 30 fps and 48000 Hz: frame 0 first (0 is not less than 0), then
        // samples 0 to 1599 (0 < 1/30), then frame 1, as 1600 / 48000 equals 1 / 30. When one kind
        // runs out, the rest of the other follows.
        const bool soundNext = sample < samples
                               && (frame >= media.frames || double(sample) / format.sampleRate < double(frame) / format.fps);
        if (soundNext) {
            // The last piece is cut to what is left. A size of 0 is allowed and makes a call with
            // no samples, but the list needs at least one size above 0, or `sample` would stand
            // still and the loop would not end.
            const int n = std::min(chunks[piece++ % chunks.size()], samples - sample);
            if (!encoder.addAudio(media.left.data() + sample, media.right.data() + sample, n, &error))
                return error;
            sample += n;
        } else if (!encoder.addFrame(media.frame(frame++), &error)) {
            return error;
        }
    }
    // An empty string stands for success; otherwise the caller gets the encoder's own message,
    // here as at the early returns above.
    return encoder.finish(&error) ? QString() : error;
}

QByteArray writeToMemory(const VideoFormat& format, const Media& media, std::vector<int> chunks = {})
{
    QBuffer buffer;
    // Open for reading as well, because the MP4 output is refused on a device that can only be
    // written.
    buffer.open(QIODevice::ReadWrite);
    const QString error = write(format, buffer, media, std::move(chunks));
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning
    // QByteArray cannot do. After an error the caller still gets the bytes written so far, so the
    // tests check for more than this.
    EXPECT_EQ(error.toStdString(), "");
    return buffer.data();
}

// What ffprobe and ffmpeg (decoding everything) say about a file at the level "warning"; empty when
// they are not installed.
std::string complaints(const QString& path, bool* ran)
{
    // `*ran` turns true once both tools have been started and read to the end. On an earlier
    // return it stays false, and the text gathered so far is handed back.
    std::string said;
    *ran = false;
    const std::string quoted = "'" + path.toStdString() + "'";
    for (const std::string& tool : {std::string("ffprobe"), std::string("ffmpeg")}) {
        const std::string program = childprocess::findProgram(tool);
        if (program.empty())
            return said;
        // Both tools log to stderr while popen() reads stdout, hence 2>&1. ffmpeg decodes the
        // streams and drops the result in the null muxer; -nostdin keeps it from taking input from
        // the terminal the tests run in.
        const std::string command = tool == "ffprobe" ? program + " -v warning -hide_banner " + quoted + " 2>&1"
                                                      : program + " -v warning -hide_banner -nostdin -i " + quoted
                                                            + " -f null - 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return said;
        char buf[512];
        // Each piece read is marked with the tool it came from. A line longer than the buffer
        // comes in several pieces and so carries the mark more than once.
        while (std::fgets(buf, sizeof buf, pipe))
            said += tool + ": " + buf;
        ::pclose(pipe);
    }
    *ran = true;
    return said;
}

// --- The play head and its clicks ---------------------------------------------------------------

// A 2-pixel white line on a coloured background, with a static pattern above, steps one cell (2
// pixels) right every 60 ms; each step starts a 5 ms tone burst in the sound. Frame i shows the
// scene at i / fps, so step k is due in the first frame at or after k * 60 ms.
constexpr int kSize = 1000;
// Not a whole number of frames at either rate tested: 3.6 frames at 60 fps and 1.8 at 30 fps.
// Steps therefore often fall between two frames, which puts the rounding to the frame due to the
// test.
constexpr int kStepMs = 60;
constexpr int kFirstColumn = 100;
// 3000 ms hold 50 steps of 60 ms, numbered 0 to 49, so the line goes from column 100 to column 198
// and stays well inside the picture.
constexpr double kSeconds = 3.0;
const QRgb kBackground = qRgb(40, 90, 150);

// The last step begun by the time of the frame. Multiplying before the one integer division keeps
// it exact. At 60 fps frame 3 (50 ms) gives 3000 / 3600 = 0 and frame 4 (66.7 ms) gives 4000 /
// 3600 = 1, so step 1, due at 60 ms, first shows in frame 4.
int stepAt(int frame, int fps)
{
    return frame * 1000 / (fps * kStepMs);
}

// The left one of the line's two columns; the drawing and the check both take it from here, so
// they cannot drift apart.
int columnOf(int step)
{
    return kFirstColumn + 2 * step;
}

Media playHead(int fps, int sampleRate)
{
    // Drawn once and shared by the tests that call playHead(); the frames differ in the line
    // alone.
    static const QImage scene = [] {
        QImage image(kSize, kSize, QImage::Format_RGB32);
        image.fill(kBackground);
        // With a fixed seed std::mt19937 gives the same numbers with every standard library. The
        // remainders below keep that property, which the standard distributions do not promise.
        std::mt19937 rng(7);
        for (int i = 0; i < 20000; ++i) {
            // Dots are 2 by 2 pixels at even positions. y is at most 298, so the pattern ends at
            // row 299 and the rows checked later, from 450 down, show plain background.
            const int x = int(rng() % (kSize / 2)) * 2, y = int(rng() % 150) * 2;
            const QRgb dot = qRgb(230, int(rng() % 200), 60);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    image.setPixel(x + dx, y + dy, dot);
        }
        return image;
    }();
    Media media;
    media.frames = int(kSeconds * fps);
    media.frame = [fps](int i) {
        // A deep copy, so that drawing the line leaves the shared scene without one.
        QImage image = scene.copy();
        const int column = columnOf(stepAt(i, fps));
        for (int y = 0; y < kSize; ++y) {
            // Reading a row as QRgb values works because Format_RGB32 stores one 32-bit value per
            // pixel.
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            row[column] = row[column + 1] = qRgb(255, 255, 255);
        }
        return image;
    };
    const int samples = int(kSeconds * sampleRate);
    media.left.assign(samples, 0.0f);
    for (int step = 0; step * kStepMs < kSeconds * 1000; ++step) {
        // Exact at both rates used: a step is 2880 samples at 48000 Hz and 2646 at 44100 Hz, so no
        // rounding error adds to the measured click times.
        const int at = step * kStepMs * sampleRate / 1000;
        const int length = sampleRate / 200;
        for (int i = 0; i < length && at + i < samples; ++i) {
            // Full height until the last millisecond, then a straight fall. At 48000 Hz the burst
            // has 240 samples: at i = 192 the factor is 48 / 48 = 1, at i = 239 it is 1 / 48. The
            // start is not faded, which keeps the onset sharp for onsets() to find.
            const double fade = std::min(1.0, double(length - i) / (sampleRate / 1000.0));
            media.left[at + i] = float(0.5 * fade * std::sin(2 * M_PI * 1000.0 * i / sampleRate));
        }
    }
    media.right = media.left;
    return media;
}

// Where bursts start, in seconds of the decoded sound: the first sample above half the burst's
// height after a pause of 20 ms.
std::vector<double> onsets(const videoprobe::Audio& audio)
{
    std::vector<double> found;
    // 960 samples at 48000 Hz. It must be longer than the dips of the 1 kHz sine around zero
    // inside a burst, and shorter than the 55 ms of silence between two bursts.
    const std::size_t pause = std::size_t(audio.sampleRate / 50);
    std::size_t quietSince = 0;
    for (std::size_t i = 0; i < audio.left.size(); ++i) {
        if (std::abs(audio.left[i]) < 0.25f)
            continue;
        // The first loud sample counts without a pause before it: step 0 starts at time 0, where
        // the distance from the initial `quietSince` of 0 would be far too small.
        if (found.empty() ? true : i - quietSince > pause)
            found.push_back(audio.firstSampleTime + double(i) / audio.sampleRate);
        // Holds the last loud sample, after which the quiet began. Moving it on at each loud
        // sample makes a burst count once.
        quietSince = i;
    }
    return found;
}

struct Take {
    VideoContainer container;
    int fps;
    int sampleRate;
    const char* videoCodec;
    const char* audioCodec;
};

std::string takeName(const testing::TestParamInfo<Take>& info)
{
    // For example "Mp4At60Fps48000Hz". Container, frame rate and sample rate together tell the
    // four takes apart.
    return std::string(containerName(info.param.container)) + "At" + std::to_string(info.param.fps) + "Fps"
           + std::to_string(info.param.sampleRate) + "Hz";
}

VideoFormat formatOf(const Take& take, int size = kSize)
{
    VideoFormat format;
    format.container = take.container;
    format.width = format.height = size;
    format.fps = take.fps;
    format.sampleRate = take.sampleRate;
    return format;
}

class VideoEncoderFile : public testing::TestWithParam<Take> {};

TEST_P(VideoEncoderFile, ShowsEachStepInTheFrameDueAndHearsItsClickThere)
{
    const Take take = GetParam();
    // An empty answer means the codecs for this container are there. The test stops here
    // otherwise, with the answer as the reason.
    ASSERT_EQ(missingVideoCodec(take.container).toStdString(), "");
    QTemporaryDir dir;
    const QString path = dir.filePath(take.container == VideoContainer::Mp4 ? "take.mp4" : "take.webm");
    const Media media = playHead(take.fps, take.sampleRate);
    {
        // The inner scope closes the file, so its last bytes are written out before the probe
        // opens it by its path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_EQ(write(formatOf(take), file, media).toStdString(), "");
    }

    videoprobe::Probe probe(path);
    ASSERT_TRUE(probe.ok()) << probe.error();
    ASSERT_EQ(probe.streams().size(), 2u);
    const videoprobe::Stream& video = probe.streams()[0];
    const videoprobe::Stream& sound = probe.streams()[1];
    EXPECT_EQ(video.codec, take.videoCodec);
    EXPECT_EQ(video.width, kSize);
    EXPECT_EQ(video.height, kSize);
    EXPECT_DOUBLE_EQ(video.fps, take.fps);
    EXPECT_EQ(sound.codec, take.audioCodec);
    // Also for the takes fed at 44100 Hz: their sound has to come out at 48000 Hz with the clicks
    // still at the right times.
    EXPECT_EQ(sound.sampleRate, 48000);
    EXPECT_EQ(sound.channels, 2);
    // The last frame lasts a frame too.
    EXPECT_NEAR(video.duration, kSeconds, 0.001);
    // Matroska keeps milliseconds; the sound ends up to one encoder frame later, in silence.
    EXPECT_NEAR(probe.duration(), kSeconds, 0.025);

    if (take.container == VideoContainer::Mp4) {
        std::vector<std::string> boxes;
        for (const videoprobe::Box& box : videoprobe::topLevelBoxes(path))
            boxes.push_back(box.type);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        // Both boxes must be found before their positions are compared, since a missing one would
        // yield the end position and make the comparison meaningless.
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "the index must come before the data";
    }

    // The sound: sample 0 at time 0, each burst where it was put.
    const videoprobe::Audio audio = probe.audio();
    ASSERT_EQ(audio.sampleRate, 48000);
    EXPECT_NEAR(audio.firstSampleTime, 0.0, 0.001);
    EXPECT_GE(audio.left.size(), std::size_t(kSeconds * 48000));
    const std::vector<double> heard = onsets(audio);
    // 3000 / 60 = 50, the same number of bursts as the loop in playHead() makes. The sizes must
    // agree before `heard` is indexed by step below.
    const int steps = int(std::ceil(kSeconds * 1000 / kStepMs));
    ASSERT_EQ(int(heard.size()), steps);
    double worstSound = 0;
    for (int step = 0; step < steps; ++step) {
        // A burst crosses half its height 0.08 ms after it starts.
        const double error = heard[step] - step * kStepMs / 1000.0;
        worstSound = std::max(worstSound, std::abs(error));
        EXPECT_NEAR(error, 0.0, 0.0015) << "burst " << step;
    }

    // The pictures: every frame at its time, with the line where that frame's scene has it, sharp,
    // and nothing left of it where it was (rows below the pattern, where the background is plain).
    const int rows[] = {450, 700, 950};
    // -1 marks a step not seen yet; real times start at 0.
    std::vector<double> firstShown(steps, -1);
    int frames = 0, worstSpill = 0, dimmestLine = 255;
    const double period = 1.0 / take.fps;
    ASSERT_TRUE(probe.forEachFrame([&](const QImage& image, double time) {
        const int i = frames++;
        EXPECT_NEAR(time, i * period, 0.001) << "frame " << i;
        const int step = stepAt(i, take.fps), column = columnOf(step);
        // The bound matters if the file holds more frames than were put in: at 60 fps frame 180
        // would give step 50, one past the end of the vector.
        if (step < steps && firstShown[step] < 0)
            firstShown[step] = time;
        for (int y : rows) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < kSize; ++x) {
                if (x == column || x == column + 1) {
                    // The darkest channel of both line pixels over the frames and rows checked. A
                    // line one step late would leave background here, with red at 40, and fail the
                    // limit of 220 below.
                    dimmestLine = std::min({dimmestLine, qRed(row[x]), qGreen(row[x]), qBlue(row[x])});
                    continue;
                }
                // The largest difference in one channel, measured right up to the line's
                // neighbours. A line left at its old place would differ by 255 - 40 = 215 in red.
                const int spill = std::max({std::abs(qRed(row[x]) - qRed(kBackground)), std::abs(qGreen(row[x]) - qGreen(kBackground)),
                                            std::abs(qBlue(row[x]) - qBlue(kBackground))});
                // Reports the first pixel over the limit and stays quiet afterwards, because
                // `worstSpill` is raised just below. Otherwise one misplaced line could give
                // thousands of failures.
                if (spill > 32 && worstSpill <= 32)
                    ADD_FAILURE() << "frame " << i << " row " << y << ": column " << x << " is " << std::hex << row[x]
                                  << std::dec << " beside the line at " << column;
                worstSpill = std::max(worstSpill, spill);
            }
        }
        return true;
    }));
    EXPECT_EQ(frames, media.frames);
    EXPECT_GE(dimmestLine, 220);

    // Each step: the frame that first shows it against the click heard with it.
    double worstSync = 0;
    for (int step = 0; step < steps; ++step) {
        ASSERT_GE(firstShown[step], 0) << "step " << step << " never shown";
        // Positive when the picture comes after the click. At 30 fps step 1 sounds at 60 ms and
        // shows in frame 2 at 66.7 ms, a gap of 6.7 ms. Waiting for the next frame costs less than
        // one period; the extra 1.5 ms is the tolerance given to the sound above.
        const double gap = firstShown[step] - heard[step];
        worstSync = std::max(worstSync, std::abs(gap));
        EXPECT_LT(std::abs(gap), period + 0.0015) << "step " << step;
    }
    RecordProperty("worst_sound_error_ms", std::to_string(worstSound * 1000));
    RecordProperty("worst_frame_to_click_ms", std::to_string(worstSync * 1000));
    RecordProperty("worst_spill", worstSpill);
    RecordProperty("bytes", std::to_string(QFile(path).size()));
    std::printf("%s: %lld bytes, sound off by %.2f ms at most, frame to click %.2f ms at most (a frame is %.2f ms), "
                "background off by %d at most beside the line, the line at least %d\n",
                takeName({take, 0}).c_str(), static_cast<long long>(QFile(path).size()), worstSound * 1000,
                worstSync * 1000, period * 1000, worstSpill, dimmestLine);

    bool ran = false;
    const std::string said = complaints(path, &ran);
    // Passes too when the tools are absent, as the text is then empty; the message below tells
    // that case from a clean run.
    EXPECT_EQ(said, "");
    if (!ran)
        std::printf("ffprobe or ffmpeg is not installed: the file's warnings were not asked for\n");
}

TEST_P(VideoEncoderFile, GivesTheSameBytesForTheSameInput)
{
    const Take take = GetParam();
    const Media media = playHead(take.fps, take.sampleRate);
    const QByteArray first = writeToMemory(formatOf(take), media);
    // The second time into a file, which the MP4 muxer reads back through another handle.
    QTemporaryDir dir;
    QFile file(dir.filePath("again"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(write(formatOf(take), file, media).toStdString(), "");
    file.seek(0);
    const QByteArray second = file.readAll();
    // Two empty results would be equal, so equality alone would prove nothing.
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.size(), second.size());
    // Compared inside EXPECT_TRUE so that a difference does not print both files into the log.
    EXPECT_TRUE(first == second) << "two encodes of the same input differ";
    // No versions of the libraries that wrote it ("Lavf59.27.100", x264's options).
    const QString text = QString::fromLatin1(first);
    for (const char* version : {"x264 - core", "libvpx", "libopus"})
        EXPECT_FALSE(first.contains(version)) << version;
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("Lav[fc][0-9]")))) << "a libav version";
}

INSTANTIATE_TEST_SUITE_P(Takes, VideoEncoderFile,
                         testing::Values(Take{VideoContainer::Mp4, 60, 48000, "h264", "aac"},
                                         Take{VideoContainer::WebM, 60, 48000, "vp9", "opus"},
                                         Take{VideoContainer::Mp4, 30, 44100, "h264", "aac"},
                                         Take{VideoContainer::WebM, 30, 44100, "vp9", "opus"}),
                         takeName);

// --- Small videos: the sound's pieces, its length, the pictures' formats -------------------------

Media smallMedia(int frames, double soundSeconds, int sampleRate)
{
    Media media;
    media.frames = frames;
    media.frame = [](int i) {
        QImage image(64, 48, QImage::Format_RGB32);
        // qRgb() keeps the low eight bits of a channel, so long videos are fine: red is 254 at
        // frame 78 and wraps to 1 at frame 79.
        image.fill(qRgb(20 + 3 * i, 100, 180));
        return image;
    };
    // The noise goes into the left channel. The right one stays a pure sine, whose RMS is known
    // and can be checked after decoding.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    const int samples = int(soundSeconds * sampleRate);
    for (int i = 0; i < samples; ++i) {
        media.left.push_back(float(0.5 * std::sin(2 * M_PI * 440.0 * i / sampleRate)) + noise(rng));
        media.right.push_back(float(0.5 * std::sin(2 * M_PI * 660.0 * i / sampleRate)));
    }
    return media;
}

VideoFormat smallFormat(VideoContainer container, int sampleRate = 48000)
{
    VideoFormat format;
    format.container = container;
    format.width = 64;
    format.height = 48;
    format.fps = 30;
    format.sampleRate = sampleRate;
    return format;
}

class VideoEncoderSound : public testing::TestWithParam<VideoContainer> {};

TEST_P(VideoEncoderSound, TakesTheSoundInPiecesOfAnySize)
{
    for (int rate : {48000, 44100}) {
        const VideoFormat format = smallFormat(GetParam(), rate);
        const Media media = smallMedia(30, 1.3, rate);
        const QByteArray even = writeToMemory(format, media);
        // The sizes lie on and around the codecs' frames of 1024 and 960 samples, with one empty
        // piece among them. They also change the order of calls: 4096 samples at 48000 Hz run past
        // more than two frames of 1600, so the bytes must not depend on how sound and pictures
        // interleave either.
        const QByteArray odd = writeToMemory(format, media, {1, 7, 1023, 1024, 1025, 4096, 333, 0, 960, 959});
        ASSERT_FALSE(even.isEmpty());
        EXPECT_TRUE(even == odd) << rate << " Hz: the file depends on how the sound was cut";
    }
}

TEST_P(VideoEncoderSound, KeepsSoundLongerOrShorterThanThePictures)
{
    const VideoContainer container = GetParam();
    // Samples in one encoded frame: 1024 for AAC, 960 (20 ms at 48000 Hz) for Opus. The sound can
    // be padded up to a whole one.
    const int frameSize = container == VideoContainer::Mp4 ? 1024 : 960;
    // Shorter than, as long as and longer than the 30 pictures, which last one second.
    for (double soundSeconds : {0.4, 1.0, 2.5}) {
        SCOPED_TRACE(soundSeconds);
        const VideoFormat format = smallFormat(container);
        const Media media = smallMedia(30, soundSeconds, format.sampleRate);
        QTemporaryDir dir;
        const QString path = dir.filePath("small");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_EQ(write(format, file, media).toStdString(), "");
        }
        videoprobe::Probe probe(path);
        ASSERT_TRUE(probe.ok()) << probe.error();
        const std::vector<videoprobe::Frame> frames = probe.frames();
        ASSERT_EQ(frames.size(), 30u);
        EXPECT_NEAR(frames.back().time, 29.0 / 30, 0.001);
        // The longer of the two streams sets the length. The tolerance is one codec frame plus 2
        // ms: 23.3 ms for MP4 and 22 ms for WebM.
        EXPECT_NEAR(probe.duration(), std::max(1.0, soundSeconds), double(frameSize) / 48000 + 0.002);

        // All of the sound, then at most one frame of silence.
        const videoprobe::Audio audio = probe.audio();
        const std::size_t given = media.left.size();
        ASSERT_GE(audio.left.size(), given);
        EXPECT_LT(audio.left.size(), given + std::size_t(frameSize) + 1);
        EXPECT_NEAR(audio.firstSampleTime, 0.0, 0.001);
        // Takes samples from `from` up to but not including `to`. For an empty range the divisor
        // becomes 1 and the result 0, instead of a division by zero.
        auto rms = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
            double sum = 0;
            for (std::size_t i = from; i < to; ++i)
                sum += double(x[i]) * x[i];
            return std::sqrt(sum / double(std::max<std::size_t>(1, to - from)));
        };
        // The 660 Hz sine of the right channel: 0.354 RMS throughout, and nothing after it (past
        // the codec's ringing at the cut).
        EXPECT_NEAR(rms(audio.right, 2400, given - 2400), 0.5 / std::sqrt(2.0), 0.03);
        // The padding may be shorter than the 400 samples (8.3 ms) left for the ringing, and then
        // there is nothing to measure.
        if (audio.right.size() > given + 400) {
            EXPECT_LT(rms(audio.right, given + 400, audio.right.size()), 0.02);
        }
    }
}

TEST_P(VideoEncoderSound, WritesAVideoWithoutSound)
{
    const VideoFormat format = smallFormat(GetParam());
    // With zero seconds both channels are empty, so write() makes no call to addAudio() although
    // the format still names a sample rate.
    Media media = smallMedia(10, 0, format.sampleRate);
    QTemporaryDir dir;
    const QString path = dir.filePath("silent");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(write(format, file, media).toStdString(), "");
    }
    videoprobe::Probe probe(path);
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe.frames().size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoEncoderSound, testing::Values(VideoContainer::Mp4, VideoContainer::WebM),
                         containerParamName);

TEST(VideoEncoder, TakesPicturesInAnyFormat)
{
    const VideoFormat format = smallFormat(VideoContainer::Mp4);
    Media media = smallMedia(8, 0.3, format.sampleRate);
    media.frame = [](int i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(qRgb(200, 30 * i, 90));
        for (int x = 0; x < 64; x += 3)
            image.setPixel(x, (x + i) % 48, qRgb(255, 255, 255));
        return image;
    };
    const QByteArray rgb32 = writeToMemory(format, media);
    // A copy of the function, taken before `media.frame` is replaced. Calling `media.frame` from
    // its own replacement would recurse without end.
    const auto rgb32Frame = media.frame;
    for (QImage::Format other : {QImage::Format_RGB888, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                                 QImage::Format_RGBX8888}) {
        // The source has no transparency, so the alpha formats hold the same colours,
        // premultiplied or not, and the file must match to the byte.
        media.frame = [&](int i) { return rgb32Frame(i).convertToFormat(other); };
        EXPECT_TRUE(writeToMemory(format, media) == rgb32) << "QImage format " << other;
    }
}

// A repeated picture is not converted again, but a picture changed in place is a new picture:
// the same file as when every frame is an image of its own.
TEST(VideoEncoder, APictureRepeatedOrChangedInPlaceIsEncodedAsGiven)
{
    const VideoFormat format = smallFormat(VideoContainer::Mp4);
    Media media = smallMedia(12, 0.3, format.sampleRate);
    // Pictures come in runs of three: frames 0 to 2 have the dot in column 0, frames 3 to 5 in
    // column 1, and so on to column 3.
    const auto picture = [](int i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(qRgb(20, 90, 200));
        image.setPixel(i / 3, 20, qRgb(255, 255, 255));   // moves every third frame
        return image;
    };
    media.frame = picture;
    const QByteArray fresh = writeToMemory(format, media);
    QImage kept = picture(0);
    media.frame = [&](int i) {
        // At frames 3, 6 and 9 the old dot is painted over and the next one set, which gives the
        // same pixels as picture(i). At frame 3 column 0 turns blue again and column 1 white.
        if (i % 3 == 0 && i > 0) {
            kept.setPixel(i / 3 - 1, 20, qRgb(20, 90, 200));
            kept.setPixel(i / 3, 20, qRgb(255, 255, 255));
        }
        // QImage shares its pixels on copying. If the encoder still holds this one, the next
        // setPixel() detaches `kept` first; if not, the pixels change where they are. Both ways
        // must count as a new picture.
        return kept;   // the same image, shared, again and again
    };
    EXPECT_TRUE(writeToMemory(format, media) == fresh);
}

// --- Refusals and failures -----------------------------------------------------------------------

// A device without seeking.
class Pipe : public QIODevice {
public:
    // QIODevice gives a sequential device no random access. Writes below are accepted in full, so
    // the lack of seeking is what the encoder has to object to.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override { return len; }
};

// A memory file that fills up after `room` bytes.
class FullDisk : public QBuffer {
public:
    explicit FullDisk(qint64 room) : room_(room) {}

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        // The limit is on the end position, not on the sum of the bytes written, so going back to
        // overwrite a header still works. A write that does not fit is refused whole: with room
        // for 1000, 20 bytes at position 990 leave the size as it was.
        if (pos() + len > room_) {
            // This text has to reach the encoder's message, where the tests look for it word for
            // word.
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        return QBuffer::writeData(data, len);
    }

private:
    qint64 room_;
};

void expectOneSentence(const QString& error)
{
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.endsWith(QLatin1Char('.'))) << error.toStdString();
    EXPECT_TRUE(error.at(0).isUpper()) << error.toStdString();
    // A full stop followed by a space would begin a second sentence; a dot inside a number does
    // not count.
    EXPECT_EQ(error.count(QStringLiteral(". ")), 0) << error.toStdString();
}

TEST(VideoEncoder, RefusesFormatsItCannotWrite)
{
    struct Bad {
        const char* what;
        VideoFormat format;
    };
    // Starts from the defaults of VideoFormat and changes just what the case names, so the cases
    // stay independent of one another.
    auto with = [](auto change) {
        VideoFormat format;
        change(format);
        return format;
    };
    const Bad cases[] = {
        {"odd width", with([](VideoFormat& f) { f.width = 999; })},
        {"odd height", with([](VideoFormat& f) { f.height = 7; })},
        {"no width", with([](VideoFormat& f) { f.width = 0; })},
        {"negative height", with([](VideoFormat& f) { f.height = -2; })},
        {"no frame rate", with([](VideoFormat& f) { f.fps = 0; })},
        {"no sample rate", with([](VideoFormat& f) { f.sampleRate = 0; })},
        {"WebM with no sample rate", with([](VideoFormat& f) { f.container = VideoContainer::WebM; f.sampleRate = 0; })},
    };
    for (const Bad& bad : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        VideoEncoder encoder;
        QString error;
        EXPECT_FALSE(encoder.open(bad.format, buffer, &error)) << bad.what;
        expectOneSentence(error);
        // The refusal has to come before the first byte is written.
        EXPECT_EQ(buffer.size(), 0) << bad.what;
    }
}

TEST(VideoEncoder, RefusesOutputsItCannotWriteTo)
{
    struct Bad {
        const char* what;
        VideoContainer container;
        // A factory, since a QIODevice cannot be copied; the case hands its device over to the
        // loop that uses it.
        std::function<std::unique_ptr<QIODevice>()> device;
    };
    auto buffer = [](QIODevice::OpenMode mode) {
        return [mode] {
            auto b = std::make_unique<QBuffer>();
            if (mode != QIODevice::NotOpen)
                b->open(mode);
            return std::unique_ptr<QIODevice>(std::move(b));
        };
    };
    const Bad cases[] = {
        {"closed", VideoContainer::Mp4, buffer(QIODevice::NotOpen)},
        {"read only", VideoContainer::WebM, buffer(QIODevice::ReadOnly)},
        {"MP4 write only: its index move reads the file back", VideoContainer::Mp4, buffer(QIODevice::WriteOnly)},
        {"no seeking",
         VideoContainer::WebM,
         [] {
             auto p = std::make_unique<Pipe>();
             p->open(QIODevice::ReadWrite);
             return std::unique_ptr<QIODevice>(std::move(p));
         }},
    };
    for (const Bad& bad : cases) {
        // Declared before the encoder and therefore destroyed after it, so the encoder's reference
        // stays valid for its whole life.
        const auto device = bad.device();
        VideoFormat format = smallFormat(bad.container);
        VideoEncoder encoder;
        QString error;
        EXPECT_FALSE(encoder.open(format, *device, &error)) << bad.what;
        expectOneSentence(error);
    }
    // WebM needs no reading back.
    QBuffer writeOnly;
    writeOnly.open(QIODevice::WriteOnly);
    const Media media = smallMedia(3, 0.1, 48000);
    EXPECT_EQ(write(smallFormat(VideoContainer::WebM), writeOnly, media).toStdString(), "");
}

TEST(VideoEncoder, RefusesMisuseAndGoesOn)
{
    const VideoFormat format = smallFormat(VideoContainer::Mp4);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    VideoEncoder encoder;
    QString error;
    const QImage frame = smallMedia(1, 0, 48000).frame(0);
    const float sample[2] = {0.1f, 0.2f};

    // Before open() the three calls that need an open file must fail with a result, not crash.
    EXPECT_FALSE(encoder.addFrame(frame, &error));
    expectOneSentence(error);
    EXPECT_FALSE(encoder.addAudio(sample, sample, 2, &error));
    EXPECT_FALSE(encoder.finish(&error));

    ASSERT_TRUE(encoder.open(format, buffer, &error)) << error.toStdString();
    // A second open() is refused and must leave the first one in force, as the successful calls at
    // the end show.
    EXPECT_FALSE(encoder.open(format, buffer, &error));
    expectOneSentence(error);
    EXPECT_FALSE(encoder.addFrame(frame.scaled(66, 48), &error));
    expectOneSentence(error);
    EXPECT_FALSE(encoder.addFrame(QImage(), &error));
    EXPECT_FALSE(encoder.addAudio(sample, nullptr, 2, &error));
    expectOneSentence(error);
    // Null pointers are fine when there are no samples to read, whereas the call above is refused
    // for its one null channel with a count of 2.
    EXPECT_TRUE(encoder.addAudio(nullptr, nullptr, 0, &error));

    // None of that harmed the file being written.
    ASSERT_TRUE(encoder.addFrame(frame, &error)) << error.toStdString();
    // One sample per channel: 0.1 on the left and, from the next element, 0.2 on the right.
    ASSERT_TRUE(encoder.addAudio(sample, sample + 1, 1, &error)) << error.toStdString();
    ASSERT_TRUE(encoder.finish(&error)) << error.toStdString();
    // A finished encoder takes neither a second finish() nor more frames.
    EXPECT_FALSE(encoder.finish(&error));
    EXPECT_FALSE(encoder.addFrame(frame, &error));
}

TEST(VideoEncoder, AVideoNeedsAFrame)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    VideoEncoder encoder;
    QString error;
    ASSERT_TRUE(encoder.open(smallFormat(VideoContainer::WebM), buffer, &error));
    EXPECT_FALSE(encoder.finish(&error));
    expectOneSentence(error);
}

class VideoEncoderDevice : public testing::TestWithParam<VideoContainer> {};

TEST_P(VideoEncoderDevice, SaysWhyTheDeviceFailed)
{
    const VideoFormat format = smallFormat(GetParam());
    const Media media = smallMedia(200, 10, format.sampleRate);
    const qint64 whole = writeToMemory(format, media).size();
    // The space runs out at the very first write, soon after the start, halfway, and one byte
    // before the end. The message must be the same wherever it happens.
    for (qint64 room : {qint64(0), qint64(100), whole / 2, whole - 1}) {
        FullDisk disk(room);
        disk.open(QIODevice::ReadWrite);
        const QString error = write(format, disk, media);
        EXPECT_EQ(error.toStdString(), "Writing the video failed: No space left on device.") << room << " of " << whole;
        EXPECT_LE(disk.size(), room);
    }

    // A full disk is noticed as the frames come, not only at the end, and stops the encoder. (The
    // WebM muxer holds a cluster, up to the next keyframe, before it writes it.)
    ASSERT_GT(whole, 2 * 64 * 1024) << "the video must not fit in the muxer's buffer";
    FullDisk disk(1000);
    disk.open(QIODevice::ReadWrite);
    VideoEncoder encoder;
    QString error;
    ASSERT_TRUE(encoder.open(format, disk, &error));
    bool refused = false;
    for (int i = 0; i < media.frames && !refused; ++i) {
        // 480000 samples over 200 frames make 2400 a frame, more than the 1600 a frame lasts, so
        // the ten seconds of sound are handed over by the last picture.
        const int each = int(media.left.size()) / media.frames, from = i * each, to = from + each;
        // The || skips the sound once a picture was refused, and the loop then stops, so `error`
        // keeps the message of the first failure.
        refused = !encoder.addFrame(media.frame(i), &error)
                  || !encoder.addAudio(media.left.data() + from, media.right.data() + from, to - from, &error);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(error.toStdString(), "Writing the video failed: No space left on device.");
    // After a failed write finish() must not report success, and it still owes the caller a proper
    // message.
    EXPECT_FALSE(encoder.finish(&error));
    expectOneSentence(error);
}

TEST_P(VideoEncoderDevice, AnUnfinishedVideoWritesNothingMore)
{
    const VideoFormat format = smallFormat(GetParam());
    const Media media = smallMedia(20, 1, format.sampleRate);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    qint64 before = 0;
    {
        // The encoder is destroyed at the end of this scope without finish(). The buffer outlives
        // it, so whatever the destructor wrote would show in its size.
        VideoEncoder encoder;
        QString error;
        ASSERT_TRUE(encoder.open(format, buffer, &error));
        for (int i = 0; i < media.frames; ++i)
            ASSERT_TRUE(encoder.addFrame(media.frame(i), &error));
        // The whole sound in one call after the pictures: here the caller does not interleave the
        // two by time, and the encoder must accept that.
        ASSERT_TRUE(encoder.addAudio(media.left.data(), media.right.data(), int(media.left.size()), &error));
        before = buffer.size();
    }
    EXPECT_EQ(buffer.size(), before);
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoEncoderDevice, testing::Values(VideoContainer::Mp4, VideoContainer::WebM),
                         containerParamName);

} // namespace
