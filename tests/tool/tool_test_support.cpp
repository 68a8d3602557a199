#include "tool_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace zoduva_test {

RunResult RunTool(const std::string& arguments) {
    const std::string command = std::string(ZODUVA_TOOL) + " " + arguments + " 2>&1";
    RunResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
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
    stream->time_base = AVRational{1, 25};
    ASSERT_GE(avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(context, nullptr), 0);
    for (size_t i = 0; i < packets.size(); ++i) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(packets[i].size()));
        std::memcpy(packet->data, packets[i].data(), packets[i].size());
        packet->pts = packet->dts = av_rescale_q(static_cast<int64_t>(i), AVRational{1, 25}, stream->time_base);
        packet->duration = av_rescale_q(1, AVRational{1, 25}, stream->time_base);
        if (i % 12 == 0) packet->flags |= AV_PKT_FLAG_KEY;
        ASSERT_GE(av_interleaved_write_frame(context, packet), 0);
        av_packet_free(&packet);
    }
    av_write_trailer(context);
    avio_closep(&context->pb);
    avformat_free_context(context);
}

void Tool::SetUp() {
    directory_ = fs::temp_directory_path() /
                 ("zoduva-tool-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
}

void Tool::TearDown() { fs::remove_all(directory_); }

}  // namespace zoduva_test
