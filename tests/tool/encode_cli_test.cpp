// zoduva encode as a user runs it: detailed clips that do not fit the UNDR
// format's limits at the asked quality are coded coarser (and say so), the
// output's name chooses its container, and every refusal is one line with
// no file (nor temporary) left behind.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "h263_clip.h"
#include "tool_test_support.h"
#include "undr_decoder.h"

namespace zoduva_test {
namespace {

// A clip of SceneFrame pictures in FFV1 (lossless, so the grain reaches
// zoduva exactly as made) in a container libavformat writes, 25 frames a
// second. Frames grainFrom to grainTo - 1 (counting from 0) carry a grain
// of amplitude grain, a new one every frame: detail that no prediction
// removes.
void WriteFfv1Clip(const fs::path& path, const char* muxer, int32_t width, int32_t height, int32_t frames,
                   int32_t grainFrom, int32_t grainTo, int32_t grain) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    ASSERT_NE(codec, nullptr);
    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, muxer, path.c_str()), 0);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, 25};
    encoder->thread_count = 1;
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_EQ(avcodec_open2(encoder, codec, nullptr), 0);
    AVStream* stream = avformat_new_stream(format, nullptr);
    ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, encoder), 0);
    stream->time_base = encoder->time_base;
    ASSERT_GE(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(format, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ASSERT_GE(av_interleaved_write_frame(format, packet), 0);
        }
    };
    for (int32_t i = 0; i <= frames; ++i) {
        if (i == frames) {
            avcodec_send_frame(encoder, nullptr);
        } else {
            ASSERT_GE(av_frame_make_writable(frame), 0);
            const Picture picture = SceneFrame(width, height, i, 5, i >= grainFrom && i < grainTo ? grain : 0);
            for (int32_t r = 0; r < height; ++r) {
                std::memcpy(frame->data[0] + r * frame->linesize[0], &picture.y[Picture::kLumaStride * static_cast<size_t>(r)],
                            static_cast<size_t>(width));
            }
            // 4:2:0 chroma covers an odd width or height with a last column
            // or row of its own.
            for (int32_t r = 0; r < (height + 1) / 2; ++r) {
                std::memcpy(frame->data[1] + r * frame->linesize[1], &picture.u[Picture::kChromaStride * static_cast<size_t>(r)],
                            static_cast<size_t>((width + 1) / 2));
                std::memcpy(frame->data[2] + r * frame->linesize[2], &picture.v[Picture::kChromaStride * static_cast<size_t>(r)],
                            static_cast<size_t>((width + 1) / 2));
            }
            frame->pts = i;
            ASSERT_GE(avcodec_send_frame(encoder, frame), 0);
        }
        drain();
    }
    ASSERT_GE(av_write_trailer(format), 0);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

// The name of the demuxer that libavformat picks for path by its content
// ("avi", "matroska,webm", ...), or "" when it reads none. (Quietly: the
// Matroska demuxer notes that it knows no codec for V_MS/VFW/FOURCC "UNDR".)
std::string ProbedFormat(const fs::path& path) {
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    std::string name;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) >= 0) name = format->iformat->name;
    avformat_close_input(&format);
    av_log_set_level(level);
    return name;
}

std::set<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// "N frames converted ..." ("1 frame converted") of a non-quiet zoduva
// convert, or -1.
long long ConvertedFrames(const std::string& output) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("([0-9]+) frames? converted"))) return -1;
    return std::stoll(match[1]);
}

TEST_F(Tool, EncodeFitsDetailedClipsAndWritesTheContainerItsNameAsks) {
    // CIF, 60 frames, grain on frames 51 and 52 (the periodic key frame and
    // an inter frame): at the default quality those two are over 32767
    // bytes, every other fits. (Each grainy frame costs zlib's level 9 at
    // every quality tried: a few of them are enough.)
    const fs::path cif = directory_ / "cif.mkv";
    WriteFfv1Clip(cif, "matroska", 352, 288, 60, 50, 52, 4);
    // 352 x 264 with a light grain throughout: six layers at rising quality
    // do not fit one layered frame, from the first frame on.
    const fs::path wide = directory_ / "wide.avi";
    WriteFfv1Clip(wide, "avi", 352, 264, 3, 0, 3, 2);
    // Noise in every sample: over 32767 bytes even at quality 31.
    const fs::path noise = directory_ / "noise.avi";
    WriteFfv1Clip(noise, "avi", 352, 288, 2, 0, 2, 127);
    const std::string d = directory_.string() + "/";

    const std::string coarser = "coded at a coarser quality than asked (as coarse as ";
    const std::string refused = "encode writes AVI (.avi) or Matroska (.mkv)";
    const struct {
        std::string arguments;
        int exitCode;
        std::vector<std::string> says;  // parts of what the program prints; none: it prints nothing
        std::string output;             // the file made, "" for none
        std::string format;             // the demuxer that reads it
        int32_t levels;                 // layers of each frame: convert reads every level
        long long frames;               // frames convert gets from it at each level
    } cases[] = {
        {"encode " + d + "cif.mkv -o " + d + "cif.avi", 0,
         {"encoded 60 frames of 352 x 288", "\n2 frames " + coarser, ") to fit the format's 32767-byte limit\n"},
         "cif.avi", "avi", 1, 60},
        {"encode " + d + "cif.mkv -o " + d + "quiet.avi --quiet --frames 51", 0, {}, "quiet.avi", "avi", 1, 51},
        {"encode " + d + "wide.avi -o " + d + "layers.avi --layers 6", 0,
         {"encoded 3 frames of 352 x 264", "\n3 frames (", " layers) " + coarser,
          ") to fit the format's limits of 32767 bytes a layer and 65535 a layered frame\n"},
         "layers.avi", "avi", 6, 3},
        {"encode " + d + "cif.mkv -o " + d + "clip.mkv --frames 20", 0, {"encoded 20 frames of 352 x 288"}, "clip.mkv",
         "matroska,webm", 1, 20},
        {"encode " + d + "cif.mkv -o " + d + "CAPS.MKV --frames 3 --layers 2", 0, {"encoded 3 frames"}, "CAPS.MKV",
         "matroska,webm", 2, 3},
        {"encode " + d + "noise.avi -o " + d + "noise-out.avi --quality 28", 1,
         {"zoduva: frame 1 does not fit the format's 32767-byte limit even at quality 31"}, "", "", 0, 0},
        {"encode " + d + "cif.mkv -o " + d + "x.mp4 --frames 3", 1, {"zoduva: cannot write " + d + "x.mp4: " + refused},
         "", "", 0, 0},
        {"encode " + d + "cif.mkv -o " + d + "x.txt --frames 3", 1, {"zoduva: cannot write " + d + "x.txt: " + refused},
         "", "", 0, 0},
        {"encode " + d + "cif.mkv -o " + d + "avi --frames 3", 1, {"zoduva: cannot write " + d + "avi: " + refused},
         "", "", 0, 0},
        {"encode " + d + "missing.avi -o " + d + "x.mp4", 1, {refused}, "", "", 0, 0},
        {"encode " + d + "cif.mkv -o " + d + "zero.avi --frames 0", 1,
         {"zoduva: --frames takes a whole number from 1 to "}, "", "", 0, 0},
        {"encode " + d + "cif.mkv -o " + d + "zero.avi --frames=0", 1,
         {"zoduva: --frames takes a whole number from 1 to "}, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::set<std::string> before = Entries(directory_);
        const RunResult run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.says.empty()) {
            EXPECT_EQ(run.output, "");
        }
        for (const auto& part : c.says) EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        std::set<std::string> added;
        for (const auto& name : Entries(directory_)) {
            if (before.count(name) == 0) added.insert(name);
        }
        if (c.output.empty()) {
            // One line, and not a byte on disk: no output, no temporary.
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
            EXPECT_EQ(run.output.rfind("zoduva: ", 0), 0u) << run.output;
            EXPECT_TRUE(added.empty()) << *added.begin();
            continue;
        }
        EXPECT_EQ(added, std::set<std::string>{c.output});
        const fs::path output = directory_ / c.output;
        EXPECT_EQ(ProbedFormat(output), c.format);
        for (int32_t level = 1; level <= c.levels; ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            const RunResult convert = RunTool("convert " + output.string() + " -o " + d + "check-%03d.bmp --level " +
                                              std::to_string(level));
            EXPECT_EQ(convert.exitCode, 0) << convert.output;
            if (convert.exitCode != 0) break;
            EXPECT_EQ(ConvertedFrames(convert.output), c.frames) << convert.output;
            EXPECT_EQ(convert.output.find("rejected"), std::string::npos) << convert.output;
            EXPECT_EQ(convert.output.find("without a picture"), std::string::npos) << convert.output;
            for (const auto& name : Entries(directory_)) {
                if (name.rfind("check-", 0) == 0) fs::remove(directory_ / name);
            }
        }
        fs::remove(output);
    }
}

// The video packets of a file, as libavformat reads them.
std::vector<std::vector<uint8_t>> Packets(const fs::path& path) {
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// A source of any size up to 352 x 288 keeps it, odd or not (4:2:0 chroma
// then has a last column or row of its own, which the format stores):
// --quality 0 gives back every sample of every plane. (A 51 x 37 source
// was scaled to 50 x 36.)
TEST_F(Tool, EncodeKeepsTheSourceSizeAndQualityZeroIsLossless) {
    // Grain, except where a lossless frame would not fit 32767 bytes.
    const struct {
        int32_t width, height, grain;
    } sizes[] = {{51, 37, 6}, {50, 37, 6}, {17, 2, 6}, {351, 287, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const fs::path clip = directory_ / "odd.mkv";
        const fs::path output = directory_ / "odd.avi";
        constexpr int32_t kFrames = 4;
        WriteFfv1Clip(clip, "matroska", size.width, size.height, kFrames, 0, kFrames, size.grain);
        const RunResult run = RunTool("encode " + clip.string() + " -o " + output.string() + " --quality 0");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("encoded 4 frames of " + std::to_string(size.width) + " x " + std::to_string(size.height)),
                  std::string::npos)
            << run.output;
        const auto packets = Packets(output);
        ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
        zoduva_undr::Decoder decoder;
        for (int32_t i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            const auto& packet = packets[static_cast<size_t>(i)];
            ASSERT_GE(decoder.Decode(packet.data(), packet.size()), 0);
            const zoduva_undr::PictureView decoded = decoder.Picture().View();
            ASSERT_EQ(decoded.width, size.width);
            ASSERT_EQ(decoded.height, size.height);
            const Picture source = SceneFrame(size.width, size.height, i, 5, size.grain);
            const std::vector<uint8_t>* planes[3] = {&source.y, &source.u, &source.v};
            int32_t largest = 0;
            for (int32_t plane = 0; plane < 3; ++plane) {
                const int32_t stride = plane == 0 ? Picture::kLumaStride : Picture::kChromaStride;
                for (int32_t r = 0; r < decoded.PlaneHeight(plane); ++r) {
                    for (int32_t c = 0; c < decoded.PlaneWidth(plane); ++c) {
                        const int32_t d = decoded.Plane(plane)[r * decoded.Stride(plane) + c] - (*planes[plane])[static_cast<size_t>(r * stride + c)];
                        largest = std::max(largest, std::abs(d));
                    }
                }
            }
            EXPECT_EQ(largest, 0);
        }
        const RunResult convert = RunTool("convert " + output.string() + " -o " + directory_.string() + "/odd-%03d.bmp");
        EXPECT_EQ(convert.exitCode, 0) << convert.output;
        for (const auto& name : Entries(directory_)) fs::remove(directory_ / name);
    }
}

}  // namespace
}  // namespace zoduva_test
