// zoduva encode: any video libavformat reads, decoded by libavcodec, scaled
// to fit 352 x 288 when larger, and encoded into an UNDR stream in AVI.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <memory>

#include "atomic_file.h"
#include "av_error.h"
#include "commands.h"
#include "option_parser.h"
#include "progress.h"
#include "undr_encoder.h"
#include "usage.h"
#include "zoduva/zoduva32.h"

namespace zoduva_tool {
namespace {

// Everything libav hands out, released in one place.
struct Transcoder {
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* scaled = nullptr;
    AVPacket* packet = nullptr;
    AVFormatContext* output = nullptr;
    AVStream* outputStream = nullptr;
    int stream = -1;
    ~Transcoder() {
        sws_freeContext(scaler);
        av_frame_free(&decoded);
        av_frame_free(&scaled);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        if (output != nullptr) {
            if (output->pb != nullptr) avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }
};

// The largest size within 352 x 288 with the input's shape, even in both
// directions so that 4:2:0 chroma covers it exactly.
void FitPicture(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) {
    outWidth = width;
    outHeight = height;
    if (outWidth > 352 || outHeight > 288) {
        const double scale = std::min(352.0 / width, 288.0 / height);
        outWidth = static_cast<int32_t>(width * scale);
        outHeight = static_cast<int32_t>(height * scale);
    }
    outWidth = std::max(2, outWidth & ~1);
    outHeight = std::max(2, outHeight & ~1);
}

bool OpenInput(Transcoder& t, const std::string& path, std::string& error) {
    int status = avformat_open_input(&t.input, path.c_str(), nullptr, nullptr);
    if (status < 0) {
        error = path + ": " + (status == AVERROR_INVALIDDATA ? std::string("not a video file") : AvError(status));
        return false;
    }
    if (avformat_find_stream_info(t.input, nullptr) < 0) {
        error = path + ": not a video file";
        return false;
    }
    const AVCodec* codec = nullptr;
    t.stream = av_find_best_stream(t.input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (t.stream < 0 || codec == nullptr) {
        error = path + ": no video stream this program can decode";
        return false;
    }
    t.decoder = avcodec_alloc_context3(codec);
    if (t.decoder == nullptr || avcodec_parameters_to_context(t.decoder, t.input->streams[t.stream]->codecpar) < 0 ||
        avcodec_open2(t.decoder, codec, nullptr) < 0) {
        error = path + ": cannot decode its " + avcodec_get_name(codec->id) + " video";
        return false;
    }
    t.decoded = av_frame_alloc();
    t.scaled = av_frame_alloc();
    t.packet = av_packet_alloc();
    return t.decoded != nullptr && t.scaled != nullptr && t.packet != nullptr;
}

bool OpenOutput(Transcoder& t, const std::string& temporary, int32_t width, int32_t height, AVRational rate,
                std::string& error) {
    if (avformat_alloc_output_context2(&t.output, nullptr, "avi", temporary.c_str()) < 0) {
        error = "cannot make an AVI file";
        return false;
    }
    t.outputStream = avformat_new_stream(t.output, nullptr);
    AVCodecParameters& codec = *t.outputStream->codecpar;
    codec.codec_type = AVMEDIA_TYPE_VIDEO;
    codec.codec_id = AV_CODEC_ID_NONE;
    codec.codec_tag = ZODUVA_FOURCC_UNDR;
    codec.width = width;
    codec.height = height;
    t.outputStream->time_base = av_inv_q(rate);
    const int status = avio_open(&t.output->pb, temporary.c_str(), AVIO_FLAG_WRITE);
    if (status < 0 || avformat_write_header(t.output, nullptr) < 0) {
        error = "cannot write " + temporary + ": " + AvError(status);
        return false;
    }
    return true;
}

}  // namespace

int RunEncode(const Arguments& arguments) {
    if (ShowHelpIfAsked(arguments, kEncodeUsage)) return 0;
    OptionParser parser({"--quiet"}, {"-o", "--layers", "--quality", "--frames"});
    std::string error;
    long long layers = 1, quality = 4, limit = -1;
    if (!parser.Parse(arguments, error) || !parser.Integer("--layers", 1, 12, layers, error) ||
        !parser.Integer("--quality", 0, 31, quality, error) || !parser.Integer("--frames", 0, 1LL << 40, limit, error)) {
        return Fail(error);
    }
    if (parser.Positionals().size() != 1 || !parser.Value("-o")) {
        return Fail("encode needs one INPUT and -o OUTPUT.avi (see zoduva encode --help)");
    }
    const std::string output = *parser.Value("-o");
    Transcoder t;
    if (!OpenInput(t, parser.Positionals()[0], error)) return Fail(error);
    int32_t width = 0, height = 0;
    FitPicture(t.decoder->width, t.decoder->height, width, height);
    AVRational rate = av_guess_frame_rate(t.input, t.input->streams[t.stream], nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};

    // The file appears under its name only once it is complete.
    auto file = AtomicFile::Create(output, error);
    if (!file) return Fail(error);
    const std::string temporary = file->TemporaryPath();
    if (!OpenOutput(t, temporary, width, height, rate, error)) return Fail(error);

    // Layered frames carry the picture at rising quality, from coarse
    // (level 1) to the chosen quality (the last level).
    std::vector<int32_t> qualities;
    for (long long i = layers - 1; i >= 0; --i) qualities.push_back(static_cast<int32_t>(std::min<long long>(31, quality + 3 * i)));
    zoduva_undr::EncoderSettings settings;
    settings.keyInterval = 50;
    zoduva_undr::UndrEncoder encoder(settings);
    Progress progress("encoding", limit >= 0 ? limit : t.input->streams[t.stream]->nb_frames, parser.Has("--quiet"));
    long long frames = 0;
    std::vector<uint8_t> frame;

    auto encodeDecoded = [&]() -> bool {
        t.scaler = sws_getCachedContext(t.scaler, t.decoded->width, t.decoded->height,
                                        static_cast<AVPixelFormat>(t.decoded->format), width, height, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (t.scaler == nullptr) {
            error = "cannot convert the input's pictures";
            return false;
        }
        av_frame_unref(t.scaled);
        t.scaled->format = AV_PIX_FMT_YUV420P;
        t.scaled->width = width;
        t.scaled->height = height;
        if (av_frame_get_buffer(t.scaled, 0) < 0) {
            error = "out of memory";
            return false;
        }
        sws_scale(t.scaler, t.decoded->data, t.decoded->linesize, 0, t.decoded->height, t.scaled->data, t.scaled->linesize);
        zoduva_undr::PictureView view;
        view.y = t.scaled->data[0];
        view.u = t.scaled->data[1];
        view.v = t.scaled->data[2];
        view.yStride = t.scaled->linesize[0];
        view.uStride = t.scaled->linesize[1];
        view.vStride = t.scaled->linesize[2];
        view.width = width;
        view.height = height;
        const zoduva_undr::EncodeStatus status = layers > 1 ? encoder.EncodeLayered(view, qualities, frame)
                                                            : encoder.Encode(view, static_cast<int32_t>(quality), frame);
        if (status != zoduva_undr::EncodeStatus::Ok) {
            error = std::string("frame ") + std::to_string(frames + 1) + ": " + zoduva_undr::DescribeStatus(status);
            return false;
        }
        AVPacket* out = av_packet_alloc();
        if (out == nullptr || av_new_packet(out, static_cast<int>(frame.size())) < 0) {
            av_packet_free(&out);
            error = "out of memory";
            return false;
        }
        std::memcpy(out->data, frame.data(), frame.size());
        out->stream_index = t.outputStream->index;
        out->pts = out->dts = av_rescale_q(frames, av_inv_q(rate), t.outputStream->time_base);
        out->duration = av_rescale_q(1, av_inv_q(rate), t.outputStream->time_base);
        if (encoder.LastWasKey()) out->flags |= AV_PKT_FLAG_KEY;
        const int written = av_interleaved_write_frame(t.output, out);
        av_packet_free(&out);
        if (written < 0) {
            error = "cannot write " + output + ": " + AvError(written);
            return false;
        }
        ++frames;
        progress.Update(frames);
        return true;
    };
    auto drain = [&]() -> bool {
        for (;;) {
            const int status = avcodec_receive_frame(t.decoder, t.decoded);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return true;  // a picture the decoder could not make is skipped
            if (limit >= 0 && frames >= limit) return true;
            const bool ok = encodeDecoded();
            av_frame_unref(t.decoded);
            if (!ok) return false;
        }
    };
    while ((limit < 0 || frames < limit) && av_read_frame(t.input, t.packet) >= 0) {
        const bool ours = t.packet->stream_index == t.stream;
        if (ours) avcodec_send_packet(t.decoder, t.packet);
        av_packet_unref(t.packet);
        if (ours && !drain()) return Fail(error);
    }
    avcodec_send_packet(t.decoder, nullptr);
    if (!drain()) return Fail(error);
    progress.Finish();
    if (frames == 0) return Fail(parser.Positionals()[0] + ": no picture could be decoded");
    if (av_write_trailer(t.output) < 0) return Fail("cannot finish " + output);
    avio_closep(&t.output->pb);
    if (!file->Commit(error)) return Fail(error);
    if (!parser.Has("--quiet")) {
        std::fprintf(stderr, "encoded %lld frames of %d x %d into %s\n", frames, width, height, output.c_str());
    }
    return 0;
}

}  // namespace zoduva_tool
