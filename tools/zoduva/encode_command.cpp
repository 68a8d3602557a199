// zoduva encode: any video libavformat reads, decoded by libavcodec, scaled
// to fit 352 x 288 when larger (any other size is kept, odd or not), and
// encoded into an UNDR stream in AVI or
// Matroska, as the output's name asks. Frames that do not fit the format's
// limits at the asked quality are coded coarser, and counted.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "av_error.h"
#include "commands.h"
#include "option_parser.h"
#include "output_pattern.h"
#include "progress.h"
#include "undr_encoder.h"
#include "usage.h"
#include "zoduva/zoduva32.h"
#include "zoduva_constants.h"
#include "wording.h"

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

// The input's own size when it fits 352 x 288, else the largest size
// within it with the input's shape. Odd sizes stay: the format stores any
// size, with 4:2:0 chroma of half the size rounded up (a last chroma column
// or row covers one luma column or row), so a picture that is not scaled
// keeps every sample, and quality 0 gives them all back.
void FitPicture(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) {
    outWidth = width;
    outHeight = height;
    if (outWidth > zoduva::kMaxWidth || outHeight > zoduva::kMaxHeight) {
        const double scale = std::min(static_cast<double>(zoduva::kMaxWidth) / width,
                                      static_cast<double>(zoduva::kMaxHeight) / height);
        outWidth = std::clamp(static_cast<int32_t>(width * scale), 1, zoduva::kMaxWidth);
        outHeight = std::clamp(static_cast<int32_t>(height * scale), 1, zoduva::kMaxHeight);
    }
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

// The containers encode writes, chosen by the output's extension. Both
// keep the "UNDR" FourCC that zoduva convert reads the stream by (Matroska
// as a V_MS/VFW/FOURCC track).
struct Container {
    const char* extension;
    const char* muxer;  // libavformat's name
    const char* name;
};
constexpr Container kContainers[] = {{".avi", "avi", "AVI"}, {".mkv", "matroska", "Matroska"}};

const Container* ContainerFor(const std::string& output) {
    const std::string extension = LowerExtension(output);
    for (const Container& container : kContainers) {
        if (extension == container.extension) return &container;
    }
    return nullptr;
}

bool OpenOutput(Transcoder& t, const Container& container, const std::string& output, const std::string& temporary,
                int32_t width, int32_t height, AVRational rate, std::string& error) {
    if (avformat_alloc_output_context2(&t.output, nullptr, container.muxer, temporary.c_str()) < 0) {
        error = WriteError(output, std::string("cannot make a ") + container.name + " file");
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
    int status = avio_open(&t.output->pb, temporary.c_str(), AVIO_FLAG_WRITE);
    if (status >= 0) status = avformat_write_header(t.output, nullptr);
    if (status < 0) {
        error = WriteError(output, AvError(status));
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
        !parser.Integer("--quality", 0, 31, quality, error) || !parser.Integer("--frames", 1, 1LL << 40, limit, error)) {
        return Fail(error);
    }
    if (parser.Positionals().size() != 1 || !parser.Value("-o")) {
        return Fail("encode needs one INPUT and -o OUTPUT.avi or OUTPUT.mkv (see zoduva encode --help)");
    }
    const std::string output = *parser.Value("-o");
    const Container* container = ContainerFor(output);
    if (container == nullptr) return Fail(WriteError(output, "encode writes AVI (.avi) or Matroska (.mkv)"));
    // Declared first so that the output is closed before its temporary is
    // dropped, whichever way this returns.
    std::unique_ptr<AtomicFile> file;
    Transcoder t;
    if (!OpenInput(t, parser.Positionals()[0], error)) return Fail(error);
    int32_t width = 0, height = 0;
    FitPicture(t.decoder->width, t.decoder->height, width, height);
    AVRational rate = av_guess_frame_rate(t.input, t.input->streams[t.stream], nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};

    // The file appears under its name only once it is complete.
    file = AtomicFile::Create(output, error);
    if (!file) return Fail(error);
    const std::string temporary = file->TemporaryPath();
    if (!OpenOutput(t, *container, output, temporary, width, height, rate, error)) return Fail(error);

    // Layered frames carry the picture at rising quality, from coarse
    // (level 1) to the chosen quality (the last level).
    const std::vector<int32_t> qualities =
        zoduva_undr::LayerQualities(static_cast<int32_t>(quality), static_cast<int32_t>(layers));
    zoduva_undr::EncoderSettings settings;
    settings.keyInterval = 50;
    // What does not fit the format's limits at the asked quality is coded
    // coarser (counted below); only what fits at none is an error.
    settings.coarsenToFit = true;
    zoduva_undr::UndrEncoder encoder(settings);
    const std::string limits = layers > 1 ? "the format's limits of 32767 bytes a layer and 65535 a layered frame"
                                          : "the format's 32767-byte limit";
    long long coarserFrames = 0, coarserLayers = 0;
    int32_t coarsest = 0;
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
        if (status == zoduva_undr::EncodeStatus::TooLarge) {
            error = "frame " + std::to_string(frames + 1) + " does not fit " + limits + " even at quality 31";
            return false;
        }
        if (status != zoduva_undr::EncodeStatus::Ok) {
            error = std::string("frame ") + std::to_string(frames + 1) + ": " + zoduva_undr::DescribeStatus(status);
            return false;
        }
        const std::vector<int32_t>& used = encoder.LastQualities();
        long long coarser = 0;
        for (size_t i = 0; i < used.size() && i < qualities.size(); ++i) {
            if (used[i] <= qualities[i]) continue;
            ++coarser;
            coarsest = std::max(coarsest, used[i]);
        }
        if (coarser > 0) ++coarserFrames;
        coarserLayers += coarser;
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
            error = WriteError(output, AvError(written));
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
    // A failure ends the progress line first, so that it stays one line.
    auto fail = [&]() {
        progress.Finish();
        return Fail(error);
    };
    while ((limit < 0 || frames < limit) && av_read_frame(t.input, t.packet) >= 0) {
        const bool ours = t.packet->stream_index == t.stream;
        if (ours) avcodec_send_packet(t.decoder, t.packet);
        av_packet_unref(t.packet);
        if (ours && !drain()) return fail();
    }
    avcodec_send_packet(t.decoder, nullptr);
    if (!drain()) return fail();
    progress.Finish();
    if (frames == 0) return Fail(parser.Positionals()[0] + ": no picture could be decoded");
    int status = av_write_trailer(t.output);
    if (status >= 0) status = avio_closep(&t.output->pb);
    if (status < 0) return Fail(WriteError(output, AvError(status)));
    if (!file->Commit(error)) return Fail(error);
    if (!parser.Has("--quiet")) {
        std::fprintf(stderr, "encoded %s of %d x %d into %s\n", Plural(frames, "frame").c_str(), width, height,
                     output.c_str());
        if (coarserFrames > 0) {
            const std::string what =
                layers > 1 ? Plural(coarserFrames, "frame") + " (" + Plural(coarserLayers, "layer") + ")" : Plural(coarserFrames, "frame");
            std::fprintf(stderr, "%s coded at a coarser quality than asked (as coarse as %d) to fit %s\n", what.c_str(),
                         coarsest, limits.c_str());
        }
    }
    return 0;
}

}  // namespace zoduva_tool
