#pragma once
// A video file read back as a player sees it, for the tests: its streams, its frames as RGB32
// pictures with their presentation times, and its sound as float stereo with the time of its first
// sample, after the edit list, the encoder's priming or the Opus pre-skip are taken off. Times are
// on the file's own clock, in seconds: the one both streams share. Header-only; link libavformat,
// libavcodec, libavutil, libswscale and libswresample (PkgConfig::LIBAV of platform/video).
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace videoprobe {

struct Stream {
    std::string type;     // "video" or "audio"
    std::string codec;    // FFmpeg's name: "h264", "aac", "vp9", "opus"
    int width = 0, height = 0;
    double fps = 0;       // the stream's average frame rate
    int sampleRate = 0, channels = 0;
    double startTime = 0;
    double duration = 0;  // the stream's, or the file's where the container keeps none a stream
};

struct Frame {
    QImage image;         // RGB32
    double time = 0;
};

struct Audio {
    std::vector<float> left, right;
    int sampleRate = 0;
    double firstSampleTime = 0;
};

// An MP4's top-level boxes ("ftyp", "moov", "mdat", ...) in file order.
struct Box {
    std::string type;
    int64_t offset = 0, size = 0;
};

inline std::vector<Box> topLevelBoxes(const QString& path)
{
    std::vector<Box> boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    const int64_t end = file.size();
    for (int64_t at = 0; at + 8 <= end;) {
        file.seek(at);
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        auto be = [&](int from, int bytes) {
            uint64_t v = 0;
            for (int i = 0; i < bytes; ++i)
                v = (v << 8) | static_cast<unsigned char>(head[from + i]);
            return v;
        };
        int64_t size = static_cast<int64_t>(be(0, 4));
        if (size == 1 && head.size() == 16)
            size = static_cast<int64_t>(be(8, 8));
        else if (size == 0)
            size = end - at;
        boxes.push_back({head.mid(4, 4).toStdString(), at, size});
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

class Probe {
public:
    explicit Probe(const QString& path) : path_(path.toStdString())
    {
        Input in;
        if (!in.open(path_, &error_))
            return;
        formatName_ = in.format->iformat->name;
        duration_ = in.format->duration == AV_NOPTS_VALUE ? 0 : double(in.format->duration) / AV_TIME_BASE;
        for (unsigned i = 0; i < in.format->nb_streams; ++i) {
            const AVStream* st = in.format->streams[i];
            const AVCodecParameters* par = st->codecpar;
            Stream s;
            s.type = par->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "other";
            s.codec = avcodec_get_name(par->codec_id);
            s.width = par->width;
            s.height = par->height;
            s.fps = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0;
            s.sampleRate = par->sample_rate;
            s.channels = par->ch_layout.nb_channels;
            s.startTime = st->start_time == AV_NOPTS_VALUE ? 0 : double(st->start_time) * av_q2d(st->time_base);
            s.duration = st->duration != AV_NOPTS_VALUE ? double(st->duration) * av_q2d(st->time_base) : taggedDuration(st);
            streams_.push_back(s);
        }
        ok_ = true;
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& formatName() const { return formatName_; }
    double duration() const { return duration_; }
    const std::vector<Stream>& streams() const { return streams_; }
    const Stream* first(const std::string& type) const
    {
        for (const Stream& s : streams_)
            if (s.type == type)
                return &s;
        return nullptr;
    }

    // Every frame of the first video stream in presentation order, one at a time (a 1000 x 1000
    // video's frames do not all fit in memory); `each` returns false to stop. False on a failure.
    bool forEachFrame(const std::function<bool(const QImage&, double)>& each)
    {
        Input in;
        if (!in.open(path_, &error_) || !in.openDecoder(AVMEDIA_TYPE_VIDEO, &error_))
            return false;
        SwsContext* scaler = nullptr;
        bool stopped = false;
        const bool decoded = in.decode([&](const AVFrame* f) {
            if (stopped)
                return;
            scaler = sws_getCachedContext(scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                          f->height, AV_PIX_FMT_RGB32, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (!scaler)
                return;
            // As a player does: the matrix and range the stream says.
            const int* matrix = sws_getCoefficients(f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : f->colorspace);
            sws_setColorspaceDetails(scaler, matrix, f->color_range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     0, 1 << 16, 1 << 16);
            QImage image(f->width, f->height, QImage::Format_RGB32);
            uint8_t* planes[1] = {image.bits()};
            const int strides[1] = {static_cast<int>(image.bytesPerLine())};
            sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, strides);
            stopped = !each(image, in.seconds(f->best_effort_timestamp));
        });
        sws_freeContext(scaler);
        return decoded;
    }

    // All of them at once, for short or small videos.
    std::vector<Frame> frames()
    {
        std::vector<Frame> all;
        forEachFrame([&](const QImage& image, double time) {
            all.push_back({image, time});
            return true;
        });
        return all;
    }

    // The first audio stream, decoded; empty when there is none or it fails.
    Audio audio()
    {
        Audio out;
        Input in;
        if (!in.open(path_, &error_) || !in.openDecoder(AVMEDIA_TYPE_AUDIO, &error_))
            return out;
        SwrContext* converter = nullptr;
        bool first = true;
        in.decode([&](const AVFrame* f) {
            if (!converter) {
                AVChannelLayout stereo{}, layout{};
                av_channel_layout_default(&stereo, 2);
                av_channel_layout_copy(&layout, &f->ch_layout);
                const int ret = swr_alloc_set_opts2(&converter, &stereo, AV_SAMPLE_FMT_FLTP, f->sample_rate, &layout,
                                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&layout);
                if (ret < 0 || swr_init(converter) < 0)
                    return;
                out.sampleRate = f->sample_rate;
            }
            if (first) {
                out.firstSampleTime = in.seconds(f->best_effort_timestamp);
                first = false;
            }
            const size_t at = out.left.size();
            out.left.resize(at + size_t(f->nb_samples));
            out.right.resize(at + size_t(f->nb_samples));
            uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(out.left.data() + at), reinterpret_cast<uint8_t*>(out.right.data() + at)};
            const int got = swr_convert(converter, planes, f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
            out.left.resize(at + size_t(got > 0 ? got : 0));
            out.right.resize(at + size_t(got > 0 ? got : 0));
        });
        swr_free(&converter);
        return out;
    }

private:
    // Matroska keeps a stream's duration as a tag, "HH:MM:SS.nnnnnnnnn"; else the file's.
    double taggedDuration(const AVStream* st) const
    {
        const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0);
        int hours = 0, minutes = 0;
        double seconds = 0;
        if (tag && std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
            return hours * 3600.0 + minutes * 60.0 + seconds;
        return duration_;
    }

    // One pass over the file: its demuxer and one stream's decoder.
    struct Input {
        AVFormatContext* format = nullptr;
        AVCodecContext* decoder = nullptr;
        int stream = -1;

        ~Input()
        {
            avcodec_free_context(&decoder);
            avformat_close_input(&format);
        }

        static std::string text(int code)
        {
            char buf[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(code, buf, sizeof buf);
            return buf;
        }

        bool open(const std::string& path, std::string* error)
        {
            int ret = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
            if (ret >= 0)
                ret = avformat_find_stream_info(format, nullptr);
            if (ret < 0)
                *error = "cannot read " + path + ": " + text(ret);
            return ret >= 0;
        }

        bool openDecoder(AVMediaType type, std::string* error)
        {
            const AVCodec* codec = nullptr;
            stream = av_find_best_stream(format, type, -1, -1, &codec, 0);
            if (stream < 0) {
                *error = "no stream of that type";
                return false;
            }
            decoder = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
            // The decoder moves the timestamps by what it drops (priming, pre-skip) in this time base.
            decoder->pkt_timebase = format->streams[stream]->time_base;
            const int ret = avcodec_open2(decoder, codec, nullptr);
            if (ret < 0)
                *error = "cannot open the decoder: " + text(ret);
            return ret >= 0;
        }

        double seconds(int64_t pts) const
        {
            return pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(format->streams[stream]->time_base);
        }

        bool decode(const std::function<void(const AVFrame*)>& each)
        {
            std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
            std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
            auto drain = [&] {
                while (avcodec_receive_frame(decoder, frame.get()) >= 0) {
                    each(frame.get());
                    av_frame_unref(frame.get());
                }
            };
            while (av_read_frame(format, packet.get()) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(decoder, packet.get()) >= 0)
                    drain();
                av_packet_unref(packet.get());
            }
            avcodec_send_packet(decoder, nullptr);
            drain();
            return true;
        }
    };

    std::string path_;
    bool ok_ = false;
    std::string error_;
    std::string formatName_;
    double duration_ = 0;
    std::vector<Stream> streams_;
};

} // namespace videoprobe
