#pragma once
// A video with sound written through FFmpeg: H.264 and AAC in MP4, or VP9 and Opus in WebM.
#include <QImage>
#include <QIODevice>
#include <QString>

#include <memory>

namespace platform {

enum class VideoContainer { Mp4, WebM };   // H.264 (yuv420p) + AAC in MP4 with the index first; VP9 + Opus in WebM

struct VideoFormat {
    VideoContainer container = VideoContainer::Mp4;
    int width = 1000;        // even
    int height = 1000;       // even
    int fps = 60;            // 30 or 60
    int sampleRate = 48000;  // stereo float input; the file's sound is 48 kHz whatever comes in
};

// Empty when this system's FFmpeg can write `container` (its video and audio encoders and muxer are there); else one
// sentence naming what is missing, e.g. "this system's FFmpeg has no libx264 encoder for MP4 video (package libavcodec59)".
QString missingVideoCodec(VideoContainer container);

class VideoEncoder {
public:
    VideoEncoder();
    ~VideoEncoder();                       // an unfinished encoder frees everything, writes nothing more
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Opens encoders and the muxer writing into `out`, which is open ReadWrite and seekable (the MP4's index is
    // moved in front of the data at finish(), which reads the file back). False with the reason (one sentence, names no file).
    bool open(const VideoFormat& format, QIODevice& out, QString* error);
    // The next frame, exactly width x height, any QImage format (converted as needed; RGB32 is what callers give).
    bool addFrame(const QImage& frame, QString* error);
    // The next `frames` stereo samples, -1..1; audio and video are independent streams, each starting at time 0.
    bool addAudio(const float* left, const float* right, int frames, QString* error);
    // Flushes encoders, writes the trailer (and moves the MP4 index first). False with the reason.
    bool finish(QString* error);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace platform
