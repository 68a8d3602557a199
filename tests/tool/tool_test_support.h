// What the tests of the zoduva program share: running it as a user does,
// files made by FFmpeg's own muxers, and a scratch directory per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "h263_clip.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace zoduva_test {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode;
    std::string output;  // stdout and stderr together
};

// Runs the program with arguments (split by the shell) and collects what
// it prints on both streams.
RunResult RunTool(const std::string& arguments);

std::vector<uint8_t> ReadFile(const fs::path& path);

// A PNG file decoded to packed RGB, 8 bits a channel, whatever its own
// format (libspng). False when it is no PNG.
bool ReadPngRgb(const fs::path& path, std::vector<uint8_t>& rgb, uint32_t& width, uint32_t& height);

// Muxes H.263 packets into a container libavformat writes ("avi", "mp4",
// "matroska", "h263", ...), at the recipe's rate, key frames every 12.
void WriteContainer(const fs::path& path, const char* format, const ClipRecipe& recipe,
                    const std::vector<std::vector<uint8_t>>& packets);

// Raw .263 files as users meet them: the recipe's clip with its first
// cutBytes gone (the file starts inside its first picture), and clips
// joined end to end as cat joins files (each one's temporal references
// start again at 0).
void WriteCutRawH263(const fs::path& path, const ClipRecipe& recipe, size_t cutBytes);
void WriteJoinedRawH263(const fs::path& path, const std::vector<ClipRecipe>& recipes);

// An AVI of the given codec (or, with AV_CODEC_ID_NONE, FourCC tag) at 25
// frames a second, with the packets as they are.
void WriteAvi(const fs::path& path, AVCodecID codec, uint32_t tag, int32_t width, int32_t height,
              const std::vector<std::vector<uint8_t>>& packets);

// An AVI of UNDR frames (FourCC "UNDR") at 25 frames a second whose header
// gives the picture size passed here, true or not.
void WriteUndrAvi(const fs::path& path, int32_t headerWidth, int32_t headerHeight,
                  const std::vector<std::vector<uint8_t>>& frames);

// The video packets of a file as libavformat reads them back, with the
// stream's time base in seconds.
struct VideoPacket {
    int64_t pts;
    int64_t duration;
};
std::vector<VideoPacket> ReadVideoPackets(const fs::path& path, double& timeBase);

// A fresh directory for each test, removed afterwards.
class Tool : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path directory_;
};

}  // namespace zoduva_test
