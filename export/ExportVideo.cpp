#include "export/ExportVideo.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "export/ExportWave.h"
#include "session/Session.h"
#include "session/SessionActions.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/Sonifier.h"
#include "sonifier/StepLength.h"
#include "visualizer/Visualizer.h"

#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// How long the session form shows each thing, in milliseconds; the Runs share one stretch.
constexpr int StartMilliseconds = 500;
constexpr int VertexMilliseconds = 100;
constexpr int RenderMilliseconds = 500;
constexpr int ResetMilliseconds = 250;
constexpr int RunsMilliseconds = 4000;
constexpr int EndMilliseconds = 1000;
constexpr QRgb White = qRgb(255, 255, 255);

struct Cancelled {};
struct Failure {
    QString problem;
};

int FramesFor(int milliseconds, int fps)
{
    return std::max(1, milliseconds * fps / 1000);
}

// The frames of the video as they are made, each with its share of the sound under it: silence,
// or the sweep's sound from the frame it starts in, so that both streams keep one clock.
class Film {
public:
    Film(platform::VideoEncoder& encoder, const VideoOptions& options, const std::atomic<bool>& cancel,
         const std::function<void(double)>& progress, long long plannedFrames)
        : encoder_(encoder)
        , options_(options)
        , cancel_(cancel)
        , progress_(progress)
        , planned_(std::max<long long>(plannedFrames, 1))
        , samplesPerFrame_(SweepSound::Rate / options.fps)
    {
    }

    // `area` (the drawing area's 500 x 500 pixels) for `frames` frames.
    void show(const QImage& area, int frames)
    {
        const int side = GridSize * options_.pixelSize;
        // A whole factor without smoothing: every cell a sharp square.
        frame_ = area.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        repeat(frames);
    }

    // The last picture shown, for `frames` frames more.
    void repeat(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            if (cancel_)
                throw Cancelled{};
            QString error;
            if (!encoder_.addFrame(frame_, &error))
                throw Failure{error};
            addSound();
            ++frames_;
            if (progress_ && frames_ % 15 == 0)
                progress_(std::min(0.99, static_cast<double>(frames_) / static_cast<double>(planned_)));
        }
    }

    // From the next frame on, the sound under the frames is `sound`'s.
    void startSound(std::unique_ptr<SweepSound> sound) { sound_ = std::move(sound); }
    bool soundPlaying() const { return sound_ != nullptr; }
    long long framesShown() const { return frames_; }

private:
    void addSound()
    {
        QString error;
        std::size_t got = 0;
        if (sound_) {
            got = sound_->next(static_cast<std::size_t>(samplesPerFrame_), left_, right_);
            if (got == 0)
                sound_.reset();   // it has ended: silence from here on
        }
        if (got < static_cast<std::size_t>(samplesPerFrame_)) {
            left_.resize(static_cast<std::size_t>(samplesPerFrame_), 0.0f);
            right_.resize(static_cast<std::size_t>(samplesPerFrame_), 0.0f);
            std::fill(left_.begin() + static_cast<std::ptrdiff_t>(got), left_.end(), 0.0f);
            std::fill(right_.begin() + static_cast<std::ptrdiff_t>(got), right_.end(), 0.0f);
        }
        if (!encoder_.addAudio(left_.data(), right_.data(), samplesPerFrame_, &error))
            throw Failure{error};
    }

    platform::VideoEncoder& encoder_;
    const VideoOptions& options_;
    const std::atomic<bool>& cancel_;
    const std::function<void(double)>& progress_;
    long long planned_;
    int samplesPerFrame_;
    std::vector<float> left_, right_;
    std::unique_ptr<SweepSound> sound_;
    QImage frame_;
    long long frames_ = 0;
};

// How long a replayed action is shown, in milliseconds.
int HoldOf(const SessionAction& action)
{
    switch (action.step) {
    case SessionStep::Vertex: return VertexMilliseconds;
    case SessionStep::Polygon: return VertexMilliseconds * action.first;
    case SessionStep::Render: return RenderMilliseconds;
    case SessionStep::Reset: return ResetMilliseconds;
    case SessionStep::Map: return VertexMilliseconds;
    case SessionStep::Preset: {
        // A map preset starts afresh, as Reset, and places its maps' fixed points; a table's draws nothing.
        const std::size_t maps = GamePresets()[static_cast<std::size_t>(action.first)].published.size();
        return maps == 0 ? 0 : ResetMilliseconds + VertexMilliseconds * static_cast<int>(maps);
    }
    default: return 0;   // Runs have their stretch; ratios, rules, weights and the table draw nothing
    }
}

// Whether the frames' heat maps are painted in other colours than the area's own.
bool Recoloured(const PictureColours& colours)
{
    return colours.map != ColourMap::Heat;
}

// The session replayed from the start, as in the window, each step shown as it happens. A Run's
// landings come from the area's log of single pixels, drawn into the frames in the game's order.
// In other colours than the heat map's a Render's picture is painted afresh and the single pixels
// drawn after it (landings, vertices) are laid over it, as the area lays them over its own.
// Returns the last picture.
QImage FilmReplay(const SessionFile& session, Film& film, int fps)
{
    platform::PaintBox& area = *Form1->PaintBox1;
    std::vector<platform::PaintBox::PixelWrite> log;
    struct StopLogging {
        platform::PaintBox& area;
        ~StopLogging() { area.logPixels(nullptr); }
    } stopLogging{area};
    area.logPixels(&log);

    QImage shown;
    long long totalRuns = 0;
    for (const SessionAction& action : session.actions)
        if (action.step == SessionStep::Run)
            totalRuns += action.first;
    const long long runFrames = FramesFor(RunsMilliseconds, fps);
    const long long landings = totalRuns * IterationsPerRun;
    long long nextRunFrame = 0;   // of the Runs' stretch

    const bool recoloured = Recoloured(session.colours);
    const auto replayed = [&](const SessionAction* action) {
        const bool afresh = action != nullptr
                            && (action->step == SessionStep::Reset
                                || (action->step == SessionStep::Preset
                                    && !GamePresets()[static_cast<std::size_t>(action->first)].published.empty()));
        if (!recoloured || action == nullptr || afresh) {
            shown = area.image();
        } else if (action->step == SessionStep::Render) {
            shown = DensityPicture(session.colours);
        } else {
            for (const platform::PaintBox::PixelWrite& write : log)
                shown.setPixel(write.x, write.y, write.color);
        }
        log.clear();
        const int hold = action ? HoldOf(*action) : StartMilliseconds;
        if (hold > 0)
            film.show(shown, FramesFor(hold, fps));
    };
    const auto runDone = [&](int done, int) {
        // Frame j of the stretch shows the first landings * (j + 1) / runFrames landings.
        const long long first = static_cast<long long>(done - 1) * IterationsPerRun;
        std::size_t applied = 0;
        const auto applyUpTo = [&](std::size_t end) {
            for (; applied < std::min(end, log.size()); ++applied)
                shown.setPixel(log[applied].x, log[applied].y, log[applied].color);
        };
        while (nextRunFrame < runFrames) {
            const long long upTo = landings * (nextRunFrame + 1) / runFrames;
            if (upTo > first + IterationsPerRun)
                break;
            applyUpTo(static_cast<std::size_t>(upTo - first));
            film.show(shown, 1);
            ++nextRunFrame;
        }
        applyUpTo(log.size());
        log.clear();
    };
    ApplySession(session, runDone, replayed);
    return shown;
}

// The sweep of `row` as the window plays it: the opening render, the white play head reaching
// column x at (x + 1) steps, which is when its note sounds, and the closing render at 500 steps.
void FilmSweep(Film& film, int row, int stepDelay, int fps, const PictureColours& colours)
{
    const auto rendered = [&colours] {
        RenderDensity();
        return Recoloured(colours) ? DensityPicture(colours) : Form1->PaintBox1->image();
    };
    QImage shown = rendered();
    film.startSound(std::make_unique<SweepSound>(SweepWaveJob(row, stepDelay)));
    const StepLength step = StepLengthOf(stepDelay, Sound);
    const long long closing = step.nanosecondsAfter(SweepColumns);
    // Frame k of the sweep shows what the area shows k / fps seconds after its start: the columns
    // whose steps have ended by then, n x num / den <= k x 10^9 / fps.
    int columns = 0;
    for (long long k = 0; k * 1'000'000'000 < closing * fps; ++k) {
        const long long reached = std::min<long long>(SweepColumns, k * 1'000'000'000 * step.den / (fps * step.num));
        if (k > 0 && columns == reached) {
            film.repeat(1);   // the head has not moved since the last frame
            continue;
        }
        for (; columns < reached; ++columns)
            shown.setPixel(columns, row, White);
        film.show(shown, 1);
    }
    shown = rendered();
    film.show(shown, FramesFor(EndMilliseconds, fps));
    // The last notes' decay plays out over the final picture.
    while (film.soundPlaying())
        film.repeat(1);
}

long long PlannedFrames(const SessionFile& session, bool sweep, int stepDelay, const VideoOptions& options)
{
    long long milliseconds = EndMilliseconds;
    if (options.form == VideoForm::Session) {
        milliseconds += StartMilliseconds;
        bool ran = false;
        for (const SessionAction& action : session.actions) {
            milliseconds += HoldOf(action);
            ran = ran || action.step == SessionStep::Run;
        }
        if (ran)
            milliseconds += RunsMilliseconds;
    }
    if (sweep)
        milliseconds += StepLengthOf(stepDelay, session.sound).nanosecondsAfter(SweepColumns) / 1'000'000;
    return milliseconds * options.fps / 1000;
}

} // namespace

std::optional<platform::VideoContainer> VideoContainerOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mp4"))
        return platform::VideoContainer::Mp4;
    if (suffix == QLatin1String("webm"))
        return platform::VideoContainer::WebM;
    return std::nullopt;
}

VideoOutcome ExportVideo(const SessionFile& session, int row, int stepDelay, const VideoOptions& options,
                         platform::VideoContainer container, QIODevice& out, const std::atomic<bool>& cancel,
                         const std::function<void(double)>& progress, QString* problem)
{
    platform::VideoEncoder encoder;
    platform::VideoFormat format;
    format.container = container;
    format.width = format.height = GridSize * options.pixelSize;
    format.fps = options.fps;
    format.sampleRate = SweepSound::Rate;
    QString error;
    if (!encoder.open(format, out, &error)) {
        if (problem)
            *problem = error;
        return VideoOutcome::Failed;
    }
    try {
        const bool rowGiven = row >= 0 && row < GridSize;
        // The replay's frames come before the sweep's sound: a sound that cannot be made (no
        // SoundFont, or one without the instrument) is said before them.
        const bool runs = std::any_of(session.actions.begin(), session.actions.end(),
                                      [](const SessionAction& action) { return action.step == SessionStep::Run; });
        if (options.form == VideoForm::Session && rowGiven && runs) {
            // Every channel the sweep may play on: by vertex, the voices of the most vertices placed.
            std::vector<ChannelProgram> programs = ChannelPrograms(session.sound);
            if (session.sound.voices == VoiceMode::Vertex) {
                GameReplayCheck game;
                int most = 1;
                for (const SessionAction& action : session.actions) {
                    game.take(action);
                    most = std::max(most, game.placed());
                }
                programs.resize(std::min(programs.size(), static_cast<std::size_t>(most)));
            }
            CheckSweepSound(programs);
        }
        Film film(encoder, options, cancel, progress,
                  PlannedFrames(session, rowGiven, stepDelay, options));
        QImage last;
        if (options.form == VideoForm::Session)
            last = FilmReplay(session, film, options.fps);
        if (!Recoloured(session.colours) || last.isNull())
            last = Form1->PaintBox1->image();
        // Without a sweep to play (no row, or nothing run) the session form ends silent.
        if (rowGiven && LargestHitCount() != 0)
            FilmSweep(film, row, stepDelay, options.fps, session.colours);
        else
            film.show(last, FramesFor(EndMilliseconds, options.fps));
        if (!encoder.finish(&error))
            throw Failure{error};
    } catch (const Cancelled&) {
        return VideoOutcome::Cancelled;
    } catch (const Failure& failure) {
        if (problem)
            *problem = failure.problem;
        return VideoOutcome::Failed;
    } catch (const std::exception& failure) {
        if (problem)
            *problem = QString::fromUtf8(failure.what());
        return VideoOutcome::Failed;
    }
    if (progress)
        progress(1.0);
    return VideoOutcome::Written;
}
