#pragma once
// A video of the game with the sweep's sound: the drawing area's own pixels, scaled by a whole
// factor, frame k showing what the area shows at k / fps; the sound is the WAV export's, each
// column's note heard in the frame in which the play head reaches it.
//
// The session form shows the session as it was played: the start, each vertex appearing, the
// Runs' landings in the order the game plays them (about four seconds for all of them), the
// Renders and Resets, then the row's sweep, its closing render and a second of the final picture.
// The sweep form shows the sweep alone. The heat maps are painted in the session's colours (colour
// by vertex, which needs what the window's Run does not keep, as the heat map). Frames and sound
// are made and encoded as they go.
#include "platform/video/VideoEncoder.h"
#include "session/SessionFile.h"

#include <QIODevice>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

enum class VideoForm { Session, Sweep };

struct VideoOptions {
    VideoForm form = VideoForm::Session;
    int pixelSize = 2;   // MinVideoPixelSize..MaxVideoPixelSize
    int fps = 60;        // 30 or 60
};

constexpr int MinVideoPixelSize = 1;
constexpr int MaxVideoPixelSize = 4;

enum class VideoOutcome { Written, Cancelled, Failed };

// By the file name's extension, .mp4 or .webm (any case).
std::optional<platform::VideoContainer> VideoContainerOf(const QString& path);

// Writes the video of `session` into `out` (open ReadWrite). The session form replays the session
// from the start; the sweep form takes the program's state as it stands, the session replayed.
// `row` is the row to sweep, -1 for none: the session form is then silent and ends with the
// session, the sweep form fails. A failure's problem names no file.
VideoOutcome ExportVideo(const SessionFile& session, int row, int stepDelay, const VideoOptions& options,
                         platform::VideoContainer container, QIODevice& out, const std::atomic<bool>& cancel,
                         const std::function<void(double)>& progress, QString* problem);
