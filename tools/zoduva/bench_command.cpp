// zoduva bench: decoding alone, then decoding plus each conversion, over
// the same packets held in memory; for H.263, FFmpeg alone beside them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "cpu_level.h"
#include "decode_session.h"
#include "option_parser.h"
#include "swscale_frames.h"
#include "usage.h"
#include "video_input.h"
#include "zoduva/zoduva32.h"

namespace zoduva_tool {
namespace {

struct BenchCase {
    const char* name;
    OutputOptions options;
};

struct BenchResult {
    double framesPerSecond;
    double updatedShare;  // of the macroblocks of every completed frame, each at its own size
    long long completed;
    double macroblocks;   // those macroblocks
};

BenchResult Run(const VideoStreamInfo& stream, const std::vector<std::vector<uint8_t>>& packets,
                const OutputOptions& options, bool measureUpdates) {
    DecodeSession session(stream, options);
    session.MeasureUpdates(measureUpdates);
    long long completed = 0;
    double updated = 0, blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& packet : packets) {
        if (DecodeSession::Completed(session.Decode(packet))) {
            ++completed;
            updated += static_cast<double>(session.UpdatedMacroblocks());
            // Each frame against its own size: the size may change.
            blocks += static_cast<double>(session.MacroblocksPerFrame());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return BenchResult{seconds > 0 ? static_cast<double>(completed) / seconds : 0.0, blocks > 0 ? updated / blocks : 0.0,
                       completed, blocks};
}

// The same H.263 packets through FFmpeg alone: libavcodec decodes and,
// with convert, libswscale converts every whole picture to 24-bit, as a
// general-purpose player shows them. Frames per second, or 0 when FFmpeg
// decodes nothing.
double FfmpegFramesPerSecond(const std::vector<std::vector<uint8_t>>& packets, bool convert) {
    const AVCodec* h263 = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* codec = h263 != nullptr ? avcodec_alloc_context3(h263) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> input;
    SwscaleFrame output{AV_PIX_FMT_BGR24};  // libswscale writes wide stores
    long long shown = 0;
    const auto start = std::chrono::steady_clock::now();
    if (codec != nullptr && packet != nullptr && frame != nullptr && (codec->thread_count = 1, avcodec_open2(codec, h263, nullptr)) == 0) {
        for (const auto& bytes : packets) {
            // libavcodec and libswscale read a little past their buffers.
            input.assign(bytes.begin(), bytes.end());
            input.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            packet->data = input.data();
            packet->size = static_cast<int>(bytes.size());
            if (avcodec_send_packet(codec, packet) < 0 || avcodec_receive_frame(codec, frame) < 0) continue;
            if (!convert) {
                ++shown;
                av_frame_unref(frame);
                continue;
            }
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
            std::string reason;
            if (scaler != nullptr && output.Reserve(frame->width, frame->height, reason) &&
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, output.MutableData(), output.Linesize()) > 0) {
                ++shown;
            }
            av_frame_unref(frame);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return seconds > 0 ? static_cast<double>(shown) / seconds : 0.0;
}

}  // namespace

int RunBench(const Arguments& arguments) {
    if (ShowHelpIfAsked(arguments, kBenchUsage)) return 0;
    OptionParser parser({}, {"--frames", "--rounds"});
    std::string error;
    long long limit = -1, rounds = 5;
    if (!parser.Parse(arguments, error) || !parser.Integer("--frames", 1, 1LL << 40, limit, error) ||
        !parser.Integer("--rounds", 1, 1000, rounds, error)) {
        return Fail(error);
    }
    if (parser.Positionals().size() != 1) return Fail("bench needs one INPUT (see zoduva bench --help)");
    const std::string name = parser.Positionals()[0];
    auto input = OpenConvertibleInput(name, error);
    if (!input) return Fail(error);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> packet;
    while ((limit < 0 || static_cast<long long>(packets.size()) < limit) && input->NextPacket(packet, error)) {
        packets.push_back(packet);
    }
    if (!error.empty()) return Fail(error);

    OutputOptions decodeOnly;
    decodeOnly.displayMode = 1;  // decoded, converted only when the geometry changes
    OutputOptions palette, rgb555, rgb565, rgb24, rgb24Zoom;
    palette.bitCount = 8;
    rgb555.bitCount = 16;
    rgb565.bitCount = 16;
    rgb565.rgb565 = true;
    rgb24Zoom.zoom = true;
    const BenchCase cases[] = {{"decode only", decodeOnly}, {"8-bit dithered", palette}, {"RGB555", rgb555},
                               {"RGB565", rgb565},          {"24-bit", rgb24},          {"24-bit at 2x", rgb24Zoom}};
    // Every case once per round, the rounds one after the other, and each
    // case's fastest round kept: a machine that slows down for a moment (a
    // shared host, a frequency step) costs each case alike, not the one
    // that happened to run then. The share of updated macroblocks comes from
    // one more, untimed pass.
    std::vector<BenchResult> results;
    for (const BenchCase& c : cases) {
        results.push_back(Run(input->Info(), packets, c.options, true));
        results.back().framesPerSecond = 0;
        // A table of zeros says nothing: a file no frame of which converts
        // is refused as convert refuses it.
        if (results.back().completed == 0) {
            return Fail(name + ": no frame could be converted: the decoder rejected all " + std::to_string(packets.size()) +
                        " frames");
        }
    }
    const bool h263 = input->Info().fourcc == ZODUVA_FOURCC_H263;
    double ffmpeg = 0, decodeAlone = 0;
    for (long long round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < results.size(); ++i) {
            results[i].framesPerSecond =
                std::max(results[i].framesPerSecond, Run(input->Info(), packets, cases[i].options, false).framesPerSecond);
        }
        if (h263) {
            ffmpeg = std::max(ffmpeg, FfmpegFramesPerSecond(packets, true));
            decodeAlone = std::max(decodeAlone, FfmpegFramesPerSecond(packets, false));
        }
    }
    std::string unused;
    std::printf("%s: %d x %d, %zu packets, best of %lld rounds, conversion level %s\n", input->Info().codecName.c_str(),
                input->Info().width, input->Info().height, packets.size(), rounds, ConversionLevel(unused).value_or("?").c_str());
    std::printf("%-16s %12s %12s\n", "output", "frames/s", "updated");
    for (size_t i = 0; i < results.size(); ++i) {
        // A picture under 16 x 16 has no whole macroblock: no share to give.
        if (results[i].macroblocks > 0) {
            std::printf("%-16s %12.0f %11.1f%%\n", cases[i].name, results[i].framesPerSecond, 100.0 * results[i].updatedShare);
        } else {
            std::printf("%-16s %12.0f   nothing converted (pictures under 16 x 16)\n", cases[i].name,
                        results[i].framesPerSecond);
        }
    }
    if (h263) {
        std::printf("%-16s %12.0f %11.1f%%   (FFmpeg's decode + libswscale 24-bit, every whole picture)\n", "FFmpeg",
                    ffmpeg, 100.0);
        std::printf("%-16s %12.0f %12s   (libavcodec's decode alone, nothing converted)\n", "libavcodec", decodeAlone, "");
        // The whole H.263 path against the decode it is built on.
        const size_t rgb24Row = 4;
        if (decodeAlone > 0) {
            std::printf("24-bit through zoduva: %.0f%% of libavcodec's decode alone\n",
                        100.0 * results[rgb24Row].framesPerSecond / decodeAlone);
        }
    }
    return 0;
}

}  // namespace zoduva_tool
