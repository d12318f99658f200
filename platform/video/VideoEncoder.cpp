#include "platform/video/VideoEncoder.h"

#include "platform/video/DeviceIo.h"

#include <algorithm>
#include <cstring>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace {

// The file's sound is always this: both AAC players and Opus (which knows no 44.1 kHz) expect it.
constexpr int kOutputRate = 48000;
// Fixed rather than one per core, so that a file's bytes do not depend on the machine that wrote
// it; two cores then encode 1000 x 1000 at 60 fps five times faster than it plays.
constexpr int kX264Threads = 4;
constexpr int kVpxThreads = 2;
constexpr int kKeyframeSeconds = 5;   // a picture that changes little needs few: each costs a whole frame

struct Codecs {
    const char* muxer;
    const char* video;
    const char* audio;
    const char* container;
    const char* videoName;   // for messages
    const char* audioName;
    int64_t audioBitRate;
};

Codecs codecsFor(VideoContainer container)
{
    if (container == VideoContainer::WebM)
        return {"webm", "libvpx-vp9", "libopus", "WebM", "VP9", "Opus", 128000};
    return {"mp4", "libx264", "aac", "MP4", "H.264", "AAC", 192000};
}

QString avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return QStringLiteral("error %1").arg(code);
    return QString::fromUtf8(text);
}

QString sentence(const QString& what, const QString& why)
{
    QString reason = why;
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return what + QStringLiteral(": ") + reason + QLatin1Char('.');
}

bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// Options the codec or muxer did not take would otherwise pass unnoticed.
QString leftOver(AVDictionary* options)
{
    const AVDictionaryEntry* entry = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    return entry ? QString::fromUtf8(entry->key) : QString();
}

AVSampleFormat pickSampleFormat(const AVCodec* codec)
{
    const AVSampleFormat* formats = codec->sample_fmts;
    if (!formats)
        return AV_SAMPLE_FMT_FLTP;
    for (AVSampleFormat wanted : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT})
        for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == wanted)
                return wanted;
    return formats[0];
}

} // namespace

QString missingVideoCodec(VideoContainer container)
{
    const Codecs codecs = codecsFor(container);
    const QString codecPackage = QStringLiteral("libavcodec%1").arg(LIBAVCODEC_VERSION_MAJOR);
    const QString formatPackage = QStringLiteral("libavformat%1").arg(LIBAVFORMAT_VERSION_MAJOR);
    if (!avcodec_find_encoder_by_name(codecs.video))
        return QStringLiteral("this system's FFmpeg has no %1 encoder for %2 video (package %3)")
            .arg(QString::fromLatin1(codecs.video), QString::fromLatin1(codecs.container), codecPackage);
    if (!avcodec_find_encoder_by_name(codecs.audio))
        return QStringLiteral("this system's FFmpeg has no %1 encoder for %2 sound (package %3)")
            .arg(QString::fromLatin1(codecs.audio), QString::fromLatin1(codecs.container), codecPackage);
    if (!av_guess_format(codecs.muxer, nullptr, nullptr))
        return QStringLiteral("this system's FFmpeg has no %1 muxer (package %2)")
            .arg(QString::fromLatin1(codecs.container), formatPackage);
    return {};
}

struct VideoEncoder::State {
    VideoFormat format;
    Codecs codecs{};
    QIODevice* device = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* muxer = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVBSFContext* filter = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    int64_t framesSent = 0;
    // The picture converted last, shared with the caller: a frame that repeats it (a held
    // picture, most of a slow sweep) is not converted again.
    QImage lastSource;
    int64_t samplesSent = 0;   // at 48 kHz, into the audio encoder
    int soundFill = 0;         // samples waiting in `sound`
    int64_t audioShift = 0;    // added to the audio packets' timestamps, at 48 kHz
    bool broken = false;       // a call failed: the file cannot be finished

    ~State()
    {
        av_packet_free(&packet);
        av_frame_free(&picture);
        av_frame_free(&sound);
        sws_freeContext(scaler);
        swr_free(&resampler);
        av_bsf_free(&filter);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_free_context(muxer);   // our own I/O (AVFMT_FLAG_CUSTOM_IO) stays open here
        deviceio::close(io);
    }

    // The MP4 muxer opens its output a second time to read the data back for the index's move.
    static int openAgain(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**)
    {
        if (flags & AVIO_FLAG_WRITE)
            return AVERROR(EPERM);
        *pb = deviceio::open(*static_cast<State*>(s->opaque)->device, false);
        return *pb ? 0 : AVERROR(ENOMEM);
    }
    static int closeAgain(AVFormatContext*, AVIOContext* pb)
    {
        deviceio::close(pb);
        return 0;
    }

    QString writeFailure(int code) const
    {
        const QString said = deviceio::lastDeviceError(io);
        return sentence(QStringLiteral("Writing the video failed"), said.isEmpty() ? avText(code) : said);
    }

    // Sends `frame` (null: the end) to `encoder` and writes what comes out.
    bool encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame, const char* name, QString* error)
    {
        const QString failed = QStringLiteral("The %1 encoder failed").arg(QString::fromLatin1(name));
        int ret = avcodec_send_frame(encoder, frame);
        if (ret < 0)
            return fail(error, sentence(failed, avText(ret)));
        for (;;) {
            ret = avcodec_receive_packet(encoder, packet);
            if (ret == AVERROR(EAGAIN))
                return true;
            if (ret == AVERROR_EOF)
                return encoder == video && filter ? filterAndWrite(nullptr, error) : true;
            if (ret < 0)
                return fail(error, sentence(failed, avText(ret)));
            if (encoder == video && filter ? !filterAndWrite(packet, error) : !write(encoder, stream, error))
                return false;
        }
    }

    // Through the filter that drops the H.264 stream's SEI (x264's version and options); null: the end.
    bool filterAndWrite(AVPacket* in, QString* error)
    {
        int ret = av_bsf_send_packet(filter, in);
        while (ret >= 0) {
            ret = av_bsf_receive_packet(filter, packet);
            if (ret >= 0 && !write(video, videoStream, error))
                return false;
        }
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        return fail(error, sentence(QStringLiteral("The H.264 stream could not be filtered"), avText(ret)));
    }

    // Hands `packet`, in `encoder`'s time base, to the muxer.
    bool write(const AVCodecContext* encoder, AVStream* stream, QString* error)
    {
        if (encoder == audio && audioShift != 0) {
            packet->pts += audioShift;
            packet->dts += audioShift;
        }
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int ret = av_interleaved_write_frame(muxer, packet);
        return ret >= 0 || fail(error, writeFailure(ret));
    }

    bool sendSound(QString* error)
    {
        sound->pts = samplesSent;
        samplesSent += sound->nb_samples;
        soundFill = 0;
        return encode(audio, audioStream, sound, codecs.audioName, error);
    }

    // Where the next converted samples go in `sound`, one pointer a plane.
    void soundCursor(uint8_t* planes[2]) const
    {
        const auto fmt = static_cast<AVSampleFormat>(sound->format);
        const int bytes = av_get_bytes_per_sample(fmt);
        if (av_sample_fmt_is_planar(fmt)) {
            planes[0] = sound->data[0] + soundFill * bytes;
            planes[1] = sound->data[1] + soundFill * bytes;
        } else {
            planes[0] = sound->data[0] + soundFill * bytes * 2;
            planes[1] = nullptr;
        }
    }

    // Converts `count` input samples (none, with null `in`: what the resampler still holds) into
    // encoder frames, sending each as it fills.
    bool convert(const uint8_t** in, int count, QString* error)
    {
        bool first = true;
        for (;;) {
            if (soundFill == 0) {
                const int ret = av_frame_make_writable(sound);
                if (ret < 0)
                    return fail(error, sentence(QStringLiteral("The sound could not be buffered"), avText(ret)));
            }
            uint8_t* out[2];
            soundCursor(out);
            const int space = sound->nb_samples - soundFill;
            // After the first call only what the resampler buffered is wanted: a zero count with
            // input still given, since null input would end its stream.
            const int got = swr_convert(resampler, out, space, in, first ? count : 0);
            first = false;
            if (got < 0)
                return fail(error, sentence(QStringLiteral("The sound could not be converted"), avText(got)));
            soundFill += got;
            if (soundFill < sound->nb_samples)
                return true;
            if (!sendSound(error))
                return false;
        }
    }
};

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::open(const VideoFormat& format, QIODevice& out, QString* error)
{
    if (d)
        return fail(error, QStringLiteral("The video encoder is open already."));
    if (format.width <= 0 || format.height <= 0 || format.width % 2 || format.height % 2)
        return fail(error, QStringLiteral("A video's width and height must be even and positive, not %1 x %2.")
                               .arg(format.width).arg(format.height));
    if (format.fps <= 0 || format.fps > 240)
        return fail(error, QStringLiteral("A video's frame rate must be between 1 and 240, not %1.").arg(format.fps));
    if (format.sampleRate < 8000 || format.sampleRate > 384000)
        return fail(error, QStringLiteral("A video's sound must have 8000 to 384000 samples a second, not %1.")
                               .arg(format.sampleRate));
    const bool mp4 = format.container == VideoContainer::Mp4;
    if (!out.isWritable() || out.isSequential() || (mp4 && !out.isReadable()))
        return fail(error, mp4 ? QStringLiteral("An MP4 video needs an output open for reading and writing, with seeking.")
                               : QStringLiteral("A WebM video needs an output open for writing, with seeking."));
    if (const QString missing = missingVideoCodec(format.container); !missing.isEmpty())
        return fail(error, missing.left(1).toUpper() + missing.mid(1) + QLatin1Char('.'));

    // x264 and libvpx report their settings and statistics on standard error: our callers get the
    // reasons for failures as sentences instead. A level someone chose stays.
    if (av_log_get_level() == AV_LOG_INFO)
        av_log_set_level(AV_LOG_ERROR);

    auto s = std::make_unique<State>();
    s->format = format;
    s->codecs = codecsFor(format.container);
    const Codecs& codecs = s->codecs;
    const QString videoName = QString::fromLatin1(codecs.videoName), audioName = QString::fromLatin1(codecs.audioName);

    int ret = avformat_alloc_output_context2(&s->muxer, nullptr, codecs.muxer, nullptr);
    if (ret < 0)
        return fail(error, sentence(QStringLiteral("The %1 muxer could not be made").arg(QString::fromLatin1(codecs.container)), avText(ret)));
    s->io = deviceio::open(out, true);
    s->packet = av_packet_alloc();
    s->picture = av_frame_alloc();
    s->sound = av_frame_alloc();
    if (!s->io || !s->packet || !s->picture || !s->sound)
        return fail(error, sentence(QStringLiteral("The video encoder could not be set up"), avText(AVERROR(ENOMEM))));
    s->muxer->pb = s->io;
    // No creation time, no version strings: the same input gives the same bytes.
    s->muxer->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    s->muxer->opaque = s.get();
    s->device = &out;
    s->muxer->io_open = State::openAgain;
    s->muxer->io_close2 = State::closeAgain;
    const bool globalHeader = s->muxer->oformat->flags & AVFMT_GLOBALHEADER;

    // --- Video -------------------------------------------------------------------------------
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(codecs.video);
    s->video = avcodec_alloc_context3(videoCodec);
    if (!s->video)
        return fail(error, sentence(QStringLiteral("The %1 encoder could not be set up").arg(videoName), avText(AVERROR(ENOMEM))));
    AVCodecContext* v = s->video;
    v->width = format.width;
    v->height = format.height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->time_base = AVRational{1, format.fps};
    v->framerate = AVRational{format.fps, 1};
    v->gop_size = format.fps * kKeyframeSeconds;
    // Frames leave in the order they came: no reorder delay, no edit list on the video.
    v->max_b_frames = 0;
    v->thread_count = mp4 ? kX264Threads : kVpxThreads;
    v->flags |= AV_CODEC_FLAG_BITEXACT;
    if (globalHeader)
        v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Our pictures are sRGB; say how they were turned into YUV.
    v->color_range = AVCOL_RANGE_MPEG;
    v->colorspace = AVCOL_SPC_BT709;
    v->color_primaries = AVCOL_PRI_BT709;
    v->color_trc = AVCOL_TRC_BT709;
    AVDictionary* videoOptions = nullptr;
    if (mp4) {
        // veryfast: about 300 frames a second at 1000 x 1000 on two cores ("faster" makes 270).
        // At CRF 17 the 2-pixel play head stays white and the columns beside it keep the
        // background's colour; a still picture costs next to nothing either way.
        av_dict_set(&videoOptions, "preset", "veryfast", 0);
        av_dict_set(&videoOptions, "crf", "17", 0);
    } else {
        // Real-time mode at speed 8, with no frames looked ahead: as fast as x264 above. Constant
        // quality (crf and no bit rate) at 24 keeps the play head as sharp.
        v->bit_rate = 0;
        av_dict_set(&videoOptions, "deadline", "realtime", 0);
        av_dict_set(&videoOptions, "cpu-used", "8", 0);
        av_dict_set(&videoOptions, "row-mt", "1", 0);
        av_dict_set(&videoOptions, "lag-in-frames", "0", 0);
        av_dict_set(&videoOptions, "crf", "24", 0);
    }
    ret = avcodec_open2(v, videoCodec, &videoOptions);
    const QString unknownVideo = leftOver(videoOptions);
    av_dict_free(&videoOptions);
    if (ret < 0)
        return fail(error, sentence(QStringLiteral("The %1 encoder could not be opened").arg(videoName), avText(ret)));
    if (!unknownVideo.isEmpty())
        return fail(error, QStringLiteral("The %1 encoder does not know the option %2.").arg(videoName, unknownVideo));

    s->picture->format = v->pix_fmt;
    s->picture->width = v->width;
    s->picture->height = v->height;
    if ((ret = av_frame_get_buffer(s->picture, 0)) < 0)
        return fail(error, sentence(QStringLiteral("The video's frame could not be made"), avText(ret)));
    // QImage's RGB32 is AV_PIX_FMT_RGB32 in memory. Bit-exact rounding: the same on every CPU.
    s->scaler = sws_getContext(format.width, format.height, AV_PIX_FMT_RGB32, format.width, format.height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (!s->scaler)
        return fail(error, QStringLiteral("The converter from RGB to YUV could not be made."));
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(s->scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    // --- Audio -------------------------------------------------------------------------------
    const AVCodec* audioCodec = avcodec_find_encoder_by_name(codecs.audio);
    s->audio = avcodec_alloc_context3(audioCodec);
    if (!s->audio)
        return fail(error, sentence(QStringLiteral("The %1 encoder could not be set up").arg(audioName), avText(AVERROR(ENOMEM))));
    AVCodecContext* a = s->audio;
    a->sample_fmt = pickSampleFormat(audioCodec);
    a->sample_rate = kOutputRate;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = codecs.audioBitRate;
    a->time_base = AVRational{1, kOutputRate};
    a->flags |= AV_CODEC_FLAG_BITEXACT;
    if (globalHeader)
        a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((ret = avcodec_open2(a, audioCodec, nullptr)) < 0)
        return fail(error, sentence(QStringLiteral("The %1 encoder could not be opened").arg(audioName), avText(ret)));

    s->sound->format = a->sample_fmt;
    s->sound->sample_rate = a->sample_rate;
    s->sound->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    av_channel_layout_copy(&s->sound->ch_layout, &a->ch_layout);
    if ((ret = av_frame_get_buffer(s->sound, 0)) < 0)
        return fail(error, sentence(QStringLiteral("The sound's frame could not be made"), avText(ret)));
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    ret = swr_alloc_set_opts2(&s->resampler, &stereo, a->sample_fmt, kOutputRate, &stereo, AV_SAMPLE_FMT_FLTP,
                              format.sampleRate, 0, nullptr);
    if (ret >= 0)
        ret = swr_init(s->resampler);
    if (ret < 0)
        return fail(error, sentence(QStringLiteral("The sound's converter could not be made"), avText(ret)));

    // Matroska's blocks carry the time of the encoder's first sample, pre-skip included; a player
    // takes CodecDelay off. libavformat up to 59.30 wrote the blocks without it and then moved every
    // stream later instead (the video by 7 ms), so there we add it ourselves.
    if (!mp4 && avformat_version() <= AV_VERSION_INT(59, 30, 100))
        s->audioShift = a->initial_padding;

    // --- Streams and header ------------------------------------------------------------------
    s->videoStream = avformat_new_stream(s->muxer, nullptr);
    s->audioStream = avformat_new_stream(s->muxer, nullptr);
    if (!s->videoStream || !s->audioStream)
        return fail(error, sentence(QStringLiteral("The video's streams could not be made"), avText(AVERROR(ENOMEM))));
    for (auto [stream, encoder] : {std::pair{s->videoStream, v}, std::pair{s->audioStream, a}}) {
        if ((ret = avcodec_parameters_from_context(stream->codecpar, encoder)) < 0)
            return fail(error, sentence(QStringLiteral("The video's streams could not be made"), avText(ret)));
        stream->time_base = encoder->time_base;
    }
    s->videoStream->avg_frame_rate = v->framerate;
    // x264 puts its version and options into the stream; the same input must give the same bytes
    // whichever x264 wrote them. Without the filter (a trimmed FFmpeg) the file is still good.
    if (const AVBitStreamFilter* dropSei = mp4 ? av_bsf_get_by_name("filter_units") : nullptr) {
        ret = av_bsf_alloc(dropSei, &s->filter);
        if (ret >= 0)
            ret = avcodec_parameters_copy(s->filter->par_in, s->videoStream->codecpar);
        if (ret >= 0) {
            s->filter->time_base_in = v->time_base;
            ret = av_opt_set(s->filter->priv_data, "remove_types", "6", 0);
        }
        if (ret >= 0)
            ret = av_bsf_init(s->filter);
        if (ret >= 0)
            ret = avcodec_parameters_copy(s->videoStream->codecpar, s->filter->par_out);
        if (ret < 0)
            return fail(error, sentence(QStringLiteral("The H.264 stream's filter could not be set up"), avText(ret)));
    }
    AVDictionary* muxerOptions = nullptr;
    // The index in front, so that a player or a browser starts before the whole file is there.
    if (mp4)
        av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    ret = avformat_write_header(s->muxer, &muxerOptions);
    const QString unknownMuxer = leftOver(muxerOptions);
    av_dict_free(&muxerOptions);
    if (ret < 0)
        return fail(error, s->writeFailure(ret));
    if (!unknownMuxer.isEmpty())
        return fail(error, QStringLiteral("The %1 muxer does not know the option %2.")
                               .arg(QString::fromLatin1(codecs.container), unknownMuxer));
    d = std::move(s);
    return true;
}

bool VideoEncoder::addFrame(const QImage& frame, QString* error)
{
    if (!d)
        return fail(error, QStringLiteral("The video encoder is not open."));
    if (d->broken)
        return fail(error, QStringLiteral("The video encoder stopped after an earlier error."));
    if (frame.width() != d->format.width || frame.height() != d->format.height)
        return fail(error, QStringLiteral("A video frame must be %1 x %2, not %3 x %4.")
                               .arg(d->format.width).arg(d->format.height).arg(frame.width()).arg(frame.height()));
    QImage converted;
    const QImage* source = &frame;
    switch (frame.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        converted = frame.convertToFormat(QImage::Format_RGB32);
        source = &converted;
    }
    const QImage& last = d->lastSource;
    const bool repeated = !last.isNull() && last.format() == source->format()
                          && last.bytesPerLine() == source->bytesPerLine()
                          && (last.constBits() == source->constBits()
                              || std::memcmp(last.constBits(), source->constBits(), static_cast<std::size_t>(source->sizeInBytes())) == 0);
    if (!repeated) {
        const int ret = av_frame_make_writable(d->picture);
        if (ret < 0) {
            d->broken = true;
            return fail(error, sentence(QStringLiteral("The video's frame could not be made"), avText(ret)));
        }
        const uint8_t* planes[1] = {source->constBits()};
        const int strides[1] = {static_cast<int>(source->bytesPerLine())};
        sws_scale(d->scaler, planes, strides, 0, d->format.height, d->picture->data, d->picture->linesize);
        d->lastSource = *source;
    }
    d->picture->pts = d->framesSent++;
    if (!d->encode(d->video, d->videoStream, d->picture, d->codecs.videoName, error)) {
        d->broken = true;
        return false;
    }
    return true;
}

bool VideoEncoder::addAudio(const float* left, const float* right, int frames, QString* error)
{
    if (!d)
        return fail(error, QStringLiteral("The video encoder is not open."));
    if (d->broken)
        return fail(error, QStringLiteral("The video encoder stopped after an earlier error."));
    if (frames < 0 || (frames > 0 && (!left || !right)))
        return fail(error, QStringLiteral("The sound for a video needs both channels' samples."));
    // In pieces, so that the resampler never holds more than a piece beyond a frame.
    constexpr int kPiece = 1024;
    for (int at = 0; at < frames; at += kPiece) {
        const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(left + at), reinterpret_cast<const uint8_t*>(right + at)};
        if (!d->convert(in, std::min(kPiece, frames - at), error)) {
            d->broken = true;
            return false;
        }
    }
    return true;
}

bool VideoEncoder::finish(QString* error)
{
    if (!d)
        return fail(error, QStringLiteral("The video encoder is not open."));
    if (d->broken)
        return fail(error, QStringLiteral("The video encoder stopped after an earlier error."));
    if (d->framesSent == 0)
        return fail(error, QStringLiteral("The video has no frames."));
    bool ok = d->convert(nullptr, 0, error);
    // The last partial frame, filled up with silence.
    if (ok && d->soundFill > 0) {
        const auto fmt = static_cast<AVSampleFormat>(d->sound->format);
        av_samples_set_silence(d->sound->data, d->soundFill, d->sound->nb_samples - d->soundFill, 2, fmt);
        ok = d->sendSound(error);
    }
    ok = ok && d->encode(d->video, d->videoStream, nullptr, d->codecs.videoName, error)
         && d->encode(d->audio, d->audioStream, nullptr, d->codecs.audioName, error);
    if (ok) {
        const int ret = av_write_trailer(d->muxer);
        if (ret < 0)
            ok = fail(error, d->writeFailure(ret));
        else if (d->io->error < 0)
            ok = fail(error, d->writeFailure(d->io->error));
    }
    d.reset();
    return ok;
}

} // namespace platform
