// The program's side of the video module: VideoEncoder.h, defined by loading the module when the
// first encoder is made and calling through its table, so that no other work loads FFmpeg.
#include "platform/video/VideoModule.h"
#include "platform/modules/ModuleLoader.h"

namespace platform {

namespace {

using video::VideoModule;

// A null `module` means no encoding is possible, and `failure` then feeds the message of
// cannotEncode().
struct Loaded {
    const VideoModule* module = nullptr;
    QString failure;
};

const Loaded& loaded()
{
    // A function static runs its initialiser once, even with several threads calling, so a failed
    // load is remembered and not tried again until the program restarts.
    static const Loaded l = [] {
        Loaded result;
        const auto* module = static_cast<const VideoModule*>(
            modules::loadModule(video::kModuleFile, video::kModuleEntry, &result.failure));
        // Version and size are compared before any row of the table is called. On a mismatch
        // `module` stays null, so no call goes through a pointer at the wrong offset; the size
        // also catches a row added while the version stayed at 1.
        if (module && (module->version != video::kModuleVersion || module->size != sizeof(VideoModule)))
            result.failure = QStringLiteral("the module %1 belongs to another version of Zentrove")
                                 .arg(QString::fromLatin1(video::kModuleFile));
        else
            result.module = module;
        return result;
    }();
    return l;
}

QString cannotEncode()
{
    return QStringLiteral("no video can be made: %1; reinstall Zentrove").arg(loaded().failure);
}

} // namespace

struct VideoEncoder::State {
    video::ModuleEncoder* encoder = nullptr;
};

QString missingVideoCodec(VideoContainer container)
{
    // Asking about codecs loads the module too, even when no encoder is made afterwards.
    const VideoModule* module = loaded().module;
    return module ? module->missingVideoCodec(container) : cannotEncode();
}

VideoEncoder::VideoEncoder()
    : d(std::make_unique<State>())
{
    // Without a module `encoder` stays null, and each later call returns false with the reason
    // instead of the constructor failing.
    if (const VideoModule* module = loaded().module)
        d->encoder = module->newEncoder();
}

VideoEncoder::~VideoEncoder()
{
    // The module allocated the encoder, so the module deletes it. A non-null encoder implies a
    // loaded module, which is why `module` is not tested here or in the calls below.
    if (d->encoder)
        loaded().module->deleteEncoder(d->encoder);
}

bool VideoEncoder::open(const VideoFormat& format, QIODevice& out, QString* error)
{
    if (d->encoder)
        return loaded().module->open(d->encoder, format, out, error);
    if (error)
        *error = cannotEncode();
    return false;
}

bool VideoEncoder::addFrame(const QImage& frame, QString* error)
{
    if (d->encoder)
        return loaded().module->addFrame(d->encoder, frame, error);
    if (error)
        *error = cannotEncode();
    return false;
}

bool VideoEncoder::addAudio(const float* left, const float* right, int frames, QString* error)
{
    if (d->encoder)
        return loaded().module->addAudio(d->encoder, left, right, frames, error);
    if (error)
        *error = cannotEncode();
    return false;
}

bool VideoEncoder::finish(QString* error)
{
    if (d->encoder)
        return loaded().module->finish(d->encoder, error);
    if (error)
        *error = cannotEncode();
    return false;
}

} // namespace platform
