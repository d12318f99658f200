#pragma once
// The door between the program and its video module (VideoEncoder with FFmpeg behind it), so that
// FFmpeg's libraries load only when a video is made. VideoLoader.cpp defines VideoEncoder.h in
// the program by calling through the module's table; a function added to VideoEncoder.h reaches
// the program by a row here, filled in VideoModule.cpp and called in VideoLoader.cpp, and
// kModuleVersion goes up with every change to the table.
#include "platform/video/VideoEncoder.h"

#include <QImage>
#include <QIODevice>
#include <QString>
#include <cstddef>

namespace platform::video {

constexpr int kModuleVersion = 1;
constexpr const char* kModuleFile = "zentrove-video.so";
constexpr const char* kModuleEntry = "zentrove_video_module";

struct ModuleEncoder;   // a VideoEncoder inside the module, opaque to the program

struct VideoModule {
    int version;
    std::size_t size;   // sizeof(VideoModule) as the module was built
    QString (*missingVideoCodec)(VideoContainer container);
    ModuleEncoder* (*newEncoder)();
    void (*deleteEncoder)(ModuleEncoder* encoder);
    bool (*open)(ModuleEncoder* encoder, const VideoFormat& format, QIODevice& out, QString* error);
    bool (*addFrame)(ModuleEncoder* encoder, const QImage& frame, QString* error);
    bool (*addAudio)(ModuleEncoder* encoder, const float* left, const float* right, int frames, QString* error);
    bool (*finish)(ModuleEncoder* encoder, QString* error);
};

} // namespace platform::video
