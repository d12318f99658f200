// The video module's entry: the table of VideoModule.h filled with the real encoder. Only
// zentrove_video_module is exported.
#include "platform/video/VideoModule.h"

namespace {

using platform::VideoEncoder;
using platform::video::ModuleEncoder;

// Undoes the cast made in the table's newEncoder row. ModuleEncoder is never defined, so a handle
// must be turned back before use.
VideoEncoder* encoderOf(ModuleEncoder* encoder)
{
    return reinterpret_cast<VideoEncoder*>(encoder);
}

// The rows are filled by position, so their order must follow VideoModule's fields. The first two
// let the loader reject a mismatched table before it calls the rest.
constexpr platform::video::VideoModule kTable{
    platform::video::kModuleVersion,
    sizeof(platform::video::VideoModule),
    platform::missingVideoCodec,
    [] { return reinterpret_cast<ModuleEncoder*>(new VideoEncoder); },
    [](ModuleEncoder* encoder) { delete encoderOf(encoder); },
    [](ModuleEncoder* encoder, const platform::VideoFormat& format, QIODevice& out, QString* error) {
        return encoderOf(encoder)->open(format, out, error);
    },
    [](ModuleEncoder* encoder, const QImage& frame, QString* error) { return encoderOf(encoder)->addFrame(frame, error); },
    [](ModuleEncoder* encoder, const float* left, const float* right, int frames, QString* error) {
        return encoderOf(encoder)->addAudio(left, right, frames, error);
    },
    [](ModuleEncoder* encoder, QString* error) { return encoderOf(encoder)->finish(error); },
};

} // namespace

// C linkage keeps the name unmangled, so it matches kModuleEntry. The table is static, so the
// pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const void* zentrove_video_module()
{
    return &kTable;
}
