/*
 * Test helpers for the zoduva program's command-line tests. RunTool passes a command line to the
 * shell with stderr merged into stdout, and returns the text and the exit status. The writers
 * build input files in two ways: H.263 packets in a named container, or any codec or FourCC in an
 * AVI, both through libavformat's muxers; and raw .263 byte streams, cut at the front or joined
 * end to end. WriteUndrAvi writes through WriteAvi, reads the result back with ReadFile and
 * patches its size fields in place. ReadVideoPackets and ReadPngRgb read outputs back. The Tool
 * fixture gives each test an empty directory named after the test and the process id, made in
 * SetUp and removed in TearDown.
 */
#include "tool_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "zoduva/zoduva32.h"

namespace zoduva_test {

RunResult RunTool(const std::string& arguments) {
    // stderr is redirected into the same pipe, so error messages arrive in one string with the
    // normal output.
    const std::string command = std::string(ZODUVA_TOOL) + " " + arguments + " 2>&1";
    RunResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    // If popen fails, exitCode stays -1 and output stays empty.
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    // A child that did not exit normally, for instance one killed by a signal, also gives -1;
    // otherwise this is the exit status, 0 to 255.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteContainer(const fs::path& path, const char* format, const ClipRecipe& recipe,
                    const std::vector<std::vector<uint8_t>>& packets) {
    AVFormatContext* context = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&context, nullptr, format, path.c_str()), 0);
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = recipe.flavour == H263Flavour::Plus ? AV_CODEC_ID_H263P : AV_CODEC_ID_H263;
    stream->codecpar->width = recipe.width;
    stream->codecpar->height = recipe.height;
    const AVRational frame{recipe.timeBaseNumerator, recipe.timeBaseDenominator};
    // The stream's time base is the recipe's frame duration and its frame rate the inverse; with
    // {1, 25} the rate becomes 25.
    stream->time_base = frame;
    stream->avg_frame_rate = av_inv_q(frame);
    ASSERT_GE(avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    // avformat_write_header may replace stream->time_base with one the container supports, so the
    // timestamps below are rescaled from frame units after this call.
    ASSERT_GE(avformat_write_header(context, nullptr), 0);
    for (size_t i = 0; i < packets.size(); ++i) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(packets[i].size()));
        std::memcpy(packet->data, packets[i].data(), packets[i].size());
        // Packet i is frame i: pts and dts are both i frames, converted into the muxer's base.
        // With a 1/1000 base and 1/25 frames, frame 3 becomes 120.
        packet->pts = packet->dts = av_rescale_q(static_cast<int64_t>(i), frame, stream->time_base);
        packet->duration = av_rescale_q(1, frame, stream->time_base);
        // Packets 0, 12, 24 and so on are flagged as key frames.
        if (i % 12 == 0) packet->flags |= AV_PKT_FLAG_KEY;
        ASSERT_GE(av_interleaved_write_frame(context, packet), 0);
        av_packet_free(&packet);
    }
    av_write_trailer(context);
    avio_closep(&context->pb);
    avformat_free_context(context);
}

void WriteCutRawH263(const fs::path& path, const ClipRecipe& recipe, size_t cutBytes) {
    std::vector<uint8_t> bytes;
    for (const auto& packet : EncodeClip(recipe)) bytes.insert(bytes.end(), packet.begin(), packet.end());
    ASSERT_GT(bytes.size(), cutBytes);
    // The bytes before cutBytes are skipped: with 1000 bytes and a cut of 10, the file holds the
    // last 990.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()) + cutBytes, static_cast<std::streamsize>(bytes.size() - cutBytes));
}

void WriteJoinedRawH263(const fs::path& path, const std::vector<ClipRecipe>& recipes) {
    std::ofstream file(path, std::ios::binary);
    for (const ClipRecipe& recipe : recipes) {
        for (const auto& packet : EncodeClip(recipe)) {
            // Packets are written back to back with no container framing, one recipe after
            // another.
            file.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
        }
    }
}

void WriteAvi(const fs::path& path, AVCodecID codec, uint32_t tag, int32_t width, int32_t height,
              const std::vector<std::vector<uint8_t>>& packets) {
    AVFormatContext* context = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&context, nullptr, "avi", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = codec;
    stream->codecpar->codec_tag = tag;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    // The base starts at 1/25; av_packet_rescale_ts below converts into whatever base the muxer
    // settled on in write_header.
    stream->time_base = AVRational{1, 25};
    ASSERT_GE(avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(context, nullptr), 0);
    for (size_t i = 0; i < packets.size(); ++i) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(packets[i].size()));
        std::copy(packets[i].begin(), packets[i].end(), packet->data);
        packet->pts = packet->dts = static_cast<int64_t>(i);
        packet->duration = 1;
        av_packet_rescale_ts(packet, AVRational{1, 25}, stream->time_base);
        ASSERT_GE(av_interleaved_write_frame(context, packet), 0);
        av_packet_free(&packet);
    }
    av_write_trailer(context);
    avio_closep(&context->pb);
    avformat_free_context(context);
}

void WriteUndrAvi(const fs::path& path, int32_t headerWidth, int32_t headerHeight,
                  const std::vector<std::vector<uint8_t>>& frames) {
    // libavformat writes only sizes it believes in: a small one, patched
    // into the headers below.
    WriteAvi(path, AV_CODEC_ID_NONE, ZODUVA_FOURCC_UNDR, 16, 16, frames);
    std::vector<uint8_t> file = ReadFile(path);
    auto put32 = [&](size_t at, int32_t value) {
        // Stores value little-endian at the given offset: 352 becomes 60 01 00 00.
        for (int i = 0; i < 4; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    };
    // The main header's size at 32 and 36 after its chunk header; the
    // stream format's BITMAPINFOHEADER width and height at 4 and 8.
    const auto find = [&](const char* tag) {
        // Gives the offset of the tag's first occurrence, or file.size() when the tag is absent.
        return std::search(file.begin(), file.end(), tag, tag + 4) - file.begin();
    };
    const auto main = static_cast<size_t>(find("avih")), format = static_cast<size_t>(find("strf"));
    // A strf chunk must be found for the patches below to land inside the file.
    ASSERT_LT(format, file.size());
    // The +8 skips each chunk's FourCC and size field before the offsets named above.
    put32(main + 8 + 32, headerWidth);
    put32(main + 8 + 36, headerHeight);
    put32(format + 8 + 4, headerWidth);
    put32(format + 8 + 8, headerHeight);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

std::vector<VideoPacket> ReadVideoPackets(const fs::path& path, double& timeBase) {
    std::vector<VideoPacket> packets;
    AVFormatContext* context = nullptr;
    timeBase = 0;
    // A file that cannot be opened gives no packets and a time base of 0.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return packets;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // When there is no video stream, timeBase stays 0 and the loop below reads nothing.
        if (index >= 0) timeBase = av_q2d(context->streams[index]->time_base);
        AVPacket* packet = av_packet_alloc();
        while (index >= 0 && av_read_frame(context, packet) >= 0) {
            // Only the pts and duration of the chosen stream's packets are kept, in stream units;
            // packets of other streams are only released.
            if (packet->stream_index == index) packets.push_back(VideoPacket{packet->pts, packet->duration});
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return packets;
}

void Tool::SetUp() {
    // The process id keeps runs of the suite (two builds, say) apart.
    directory_ = fs::temp_directory_path() /
                 ("zoduva-tool-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                  std::to_string(::getpid()));
    // Anything left over from an earlier run with the same test name and process id is removed
    // before the directory is made again.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
}

void Tool::TearDown() { fs::remove_all(directory_); }

bool ReadPngRgb(const fs::path& path, std::vector<uint8_t>& rgb, uint32_t& width, uint32_t& height) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    spng_ctx* context = spng_ctx_new(0);
    if (context == nullptr) return false;
    spng_ihdr header{};
    size_t size = 0;
    // The buffer must be set, the header parsed and the RGB8 size known before any output argument
    // is touched.
    bool read = spng_set_png_buffer(context, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(context, &header) == 0 &&
                spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0;
    if (read) {
        rgb.resize(size);
        read = spng_decode_image(context, rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
        // width and height are set once the header has been read, even when decoding then fails
        // and false is returned.
        width = header.width;
        height = header.height;
    }
    spng_ctx_free(context);
    return read;
}

}  // namespace zoduva_test
