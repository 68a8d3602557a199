// zoduva info as a user runs it: the facts about a clip on standard output
// (frame count, key frames, picture size and whether zoduva converts it,
// frames over what the codec record counts, layers), the same as one JSON
// object with --json, and every refusal as one line on standard error.
// Also the program run without a command.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "h263_clip.h"
#include "tool_test_support.h"
#include "zoduva/zoduva32.h"

namespace zoduva_test {
namespace {

struct SplitRun {
    int exitCode;
    std::string out;
    std::string err;
};

class Info : public Tool {
protected:
    // Runs the program with standard output and standard error kept apart:
    // facts belong on the one, refusals and usage errors on the other.
    SplitRun Run(const std::string& arguments) {
        const fs::path out = directory_ / "stdout.txt";
        const fs::path err = directory_ / "stderr.txt";
        const std::string command =
            std::string(ZODUVA_TOOL) + " " + arguments + " >" + out.string() + " 2>" + err.string();
        const int status = std::system(command.c_str());
        const std::vector<uint8_t> outBytes = ReadFile(out), errBytes = ReadFile(err);
        return SplitRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(outBytes.begin(), outBytes.end()),
                        std::string(errBytes.begin(), errBytes.end())};
    }

    fs::path Clip(const char* name, const char* muxer, const ClipRecipe& recipe) {
        const fs::path path = directory_ / name;
        WriteContainer(path, muxer, recipe, EncodeClip(recipe));
        return path;
    }
};

// UNDR frames made by hand around the 2 x 2 key frame of
// docs/undr-format.md: what the library does with odd frames, info must
// tell the same way.
std::vector<std::vector<uint8_t>> HandMadeUndrFrames() {
    const std::vector<uint8_t> key = {0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x78, 0xda, 0xe3, 0x12,
                                      0x91, 0xd3, 0x68, 0x68, 0x00, 0x00, 0x03, 0x16, 0x01, 0x65};
    // Two layers: the key frame, then a zero length repeating it.
    std::vector<uint8_t> layered = {0x04, static_cast<uint8_t>(key.size()), 0x00};
    layered.insert(layered.end(), key.begin(), key.end());
    layered.insert(layered.end(), {0x00, 0x00});
    const std::vector<uint8_t> pastTheEnd = {0x03, 0xff, 0x00, 0x00};  // one layer of 255 bytes, 1 there
    const std::vector<uint8_t> noLayers = {0x02, 0x01, 0x00, 0x00};    // a directory of no layers
    const std::vector<uint8_t> noPicture = {0x80};
    const std::vector<uint8_t> unknownType = {0x42, 0x00, 0x02, 0x00, 0x02, 0x00};
    return {key, layered, pastTheEnd, noLayers, noPicture, unknownType};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Info, InfoTellsTheFactsOfEachKindOfClip) {
    const ClipRecipe baseline{H263Flavour::Baseline, 176, 144, 26, 4};
    const auto baselinePackets = EncodeClip(baseline);
    WriteContainer(directory_ / "clip.avi", "avi", baseline, baselinePackets);
    WriteContainer(directory_ / "clip.263", "h263", baseline, baselinePackets);
    WriteContainer(directory_ / "clip.mkv", "matroska", baseline, baselinePackets);
    // The picture size changes at a key frame.
    auto resized = baselinePackets;
    for (auto& packet : EncodeClip(ClipRecipe{H263Flavour::Baseline, 128, 96, 2, 1})) resized.push_back(packet);
    WriteContainer(directory_ / "sizes.263", "h263", baseline, resized);
    // The header of this AVI says CIF; every picture in it says QCIF.
    WriteContainer(directory_ / "header.avi", "avi", ClipRecipe{H263Flavour::Baseline, 352, 288, 26, 4},
                   baselinePackets);
    // The same in a MOV's sample description, which libavformat leaves out
    // for H.263; a MOV that tells the truth has no note.
    WriteContainer(directory_ / "header.mov", "mov", ClipRecipe{H263Flavour::Baseline, 352, 288, 26, 4},
                   baselinePackets);
    WriteContainer(directory_ / "clip.mov", "mov", baseline, baselinePackets);
    // H.263+ at a size no baseline format has: the extended header carries
    // both the picture type and the custom size.
    const ClipRecipe plus{H263Flavour::Plus, 96, 64, 14, 3};
    const auto plusPackets = EncodeClip(plus);
    WriteContainer(directory_ / "plus.avi", "avi", plus, plusPackets);
    WriteContainer(directory_ / "plus.263", "h263", plus, plusPackets);
    // Raw files as users find them: the first 13 bytes cut (the file starts
    // inside the first picture), and two files joined end to end (the
    // temporal reference restarts at 0, which is no wrap).
    const ClipRecipe ntsc{H263Flavour::Baseline, 176, 144, 50, 3, 6, 0, 1001, 30000};
    WriteCutRawH263(directory_ / "cut.263", ntsc, 13);
    ClipRecipe first = ntsc, second = ntsc;
    first.frames = 25;
    second.frames = 26;
    WriteJoinedRawH263(directory_ / "joined.263", {first, second});
    const ClipRecipe large{H263Flavour::Baseline, 704, 576, 3, 0};
    WriteContainer(directory_ / "large.avi", "avi", large, EncodeClip(large));
    // Finest quantiser on a grain: the key frame alone is over 32767 bytes.
    Clip("heavy.avi", "avi", ClipRecipe{H263Flavour::Baseline, 352, 288, 1, 0, 1, 24});
    WriteUndrAvi(directory_ / "handmade.avi", 2, 2, HandMadeUndrFrames());
    const fs::path layered = directory_ / "layered.avi";
    const SplitRun encoded =
        Run("encode " + (directory_ / "clip.avi").string() + " -o " + layered.string() + " --layers 3 --quiet");
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;

    const struct {
        std::string file;
        std::vector<std::string> facts;
    } cases[] = {
        {"clip.avi",
         {"container   avi", "codec       H.263, FourCC H263\n", "picture     176 x 144, zoduva converts it",
          "frames      26, 25 frames/s, 1.04 s", "key frames  3, every 12 frames from frame 1", "over 32767  none"}},
        // Raw H.263 is timed by its picture clock: 30000/1001 ticks a second
        // for baseline, which 25 frames/s fit only roughly; H.263+ has a
        // clock of its own.
        {"clip.263",
         {"container   h263", "176 x 144, zoduva converts it", "frames      26, 2",
          " frames/s (from the picture headers' clock)", "key frames  3, every 12 frames"}},
        {"plus.263",
         {"H.263+", "frames      14, 25 frames/s (from the picture headers' clock), 0.56 s",
          "key frames  2, every 12"}},
        {"clip.mkv", {"container   matroska", "frames      26, 25 frames/s, 1.04 s", "key frames  3, every 12 frames"}},
        {"sizes.263",
         {"picture     176 x 144", "frames      28,", "key frames  4, at frames 1, 13, 25, 27\n",
          "note: the picture size changes within the stream: 176 x 144, 128 x 96"}},
        // The cut picture's tail and the next picture are one packet.
        {"cut.263",
         {"frames      49, 29.97 frames/s (from the picture headers' clock), 1.63 s",
          "key frames  4, every 12 frames from frame 12"}},
        {"joined.263",
         {"frames      51, 29.97 frames/s (from the picture headers' clock), 1.70 s",
          "key frames  6, at frames 1, 13, 25, 26, 38, 50\n"}},
        {"header.avi",
         {"picture     176 x 144", "note: the container's header says 352 x 288, the stream's pictures are 176 x 144"}},
        {"header.mov",
         {"picture     176 x 144", "note: the container's header says 352 x 288, the stream's pictures are 176 x 144"}},
        {"clip.mov", {"container   mov,mp4,m4a,3gp,3g2,mj2", "picture     176 x 144", "frames      26, 25 frames/s"}},
        {"plus.avi",
         {"H.263+", "picture     96 x 64, zoduva converts it", "frames      14,", "key frames  2, every 12 frames"}},
        {"large.avi",
         {"picture     704 x 576, too large for zoduva",
          "note: the picture is 704 x 576; zoduva converts pictures up to 352 x 288"}},
        {"heavy.avi",
         {"frames      1,", "key frames  1 (frame 1 only)", "bytes (frame 1)", "over 32767  1 frame over 32767 bytes",
          "DEC_FrameEx"}},
        {"layered.avi",
         {"codec       UNDR, FourCC UNDR", "frames      26,", "key frames  1 (frame 1 only)",
          "layered     26 of 26 frames: 3 layers in 26 frames", "  layer 1   26 frames", "1 key, 25 inter",
          "quality index 10\n", "  layer 3   26 frames", "quality index 4\n"}},
        {"handmade.avi",
         {"picture     2 x 2", "frames      6,", "key frames  2, at frames 1, 2\n", "no picture  1 frame (0 empty)",
          "layered     1 of 6 frames: 2 layers in 1 frame", "  layer 2   1 frame, 20 to 20 bytes, 1 key, 0 inter",
          ", 1 repeating layer 1\n",
          "note: 2 frames start with a layer directory the library refuses (malformed, or without layers): no codec "
          "sees them",
          "note: 1 picture has a type byte the UNDR codec refuses"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SplitRun run = Run("info " + (directory_ / c.file).string());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        for (const std::string& fact : c.facts) EXPECT_TRUE(Contains(run.out, fact)) << fact << "\n" << run.out;
        // Notes are for disagreements and limits; these clips have none
        // but the ones asked for.
        const bool notesExpected =
            std::any_of(c.facts.begin(), c.facts.end(), [](const std::string& f) { return Contains(f, "note:"); });
        EXPECT_EQ(Contains(run.out, "note:"), notesExpected) << run.out;
    }
}

// A scanner of just enough JSON to tell that strings are closed and
// brackets balance, and to pull out a member's raw value.
bool WellFormedJsonObject(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') ++i;
            if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        if (depth < 0 || (depth == 0 && i + 1 < text.size())) return false;
    }
    return !inString && depth == 0 && !text.empty() && text.front() == '{';
}

TEST_F(Info, InfoJsonIsOneObjectWithEscapedStrings) {
    const ClipRecipe recipe{H263Flavour::Baseline, 128, 96, 14, 2};
    const fs::path clip = Clip("clip.avi", "avi", recipe);
    const fs::path layered = directory_ / "layered.avi";
    ASSERT_EQ(Run("encode " + clip.string() + " -o " + layered.string() + " --layers 2 --quiet").exitCode, 0);
    // A name with a quote, a backslash and a byte that is not UTF-8.
    const fs::path odd = directory_ / "we\"ird\\name\xff.avi";
    fs::copy_file(clip, odd);

    const struct {
        fs::path file;
        std::vector<std::string> members;
    } cases[] = {
        {clip,
         {"\"frames\":14,", "\"keyFrames\":2,", "\"firstKeyFrames\":[1,13],", "\"keyFrameInterval\":12,",
          "\"width\":128,", "\"convertible\":true", "\"framesPerSecond\":25,", "\"layeredFrames\":0,", "\"notes\":[]"}},
        {layered, {"\"codec\":\"UNDR\"", "\"layeredFrames\":14,", "\"framesByLayerCount\":{\"2\":14}", "\"layer\":2,"}},
        {odd, {"we\\\"ird\\\\name\\ufffd.avi\"", "\"frames\":14,"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const SplitRun run = Run("info --json '" + c.file.string() + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
        EXPECT_TRUE(WellFormedJsonObject(run.out.substr(0, run.out.size() - 1))) << run.out;
        for (const std::string& member : c.members) EXPECT_TRUE(Contains(run.out, member)) << member << "\n" << run.out;
    }
}

TEST_F(Info, InfoRefusalsAreOneLineOnStandardError) {
    std::ofstream(directory_ / "text.avi") << "this is not a video";
    WriteAvi(directory_ / "mpeg4.avi", AV_CODEC_ID_MPEG4, 0, 64, 64, {});
    const fs::path clip = Clip("clip.263", "h263", ClipRecipe{H263Flavour::Baseline, 128, 96, 2, 1});
    const struct {
        std::string arguments;
        std::string mentions;
    } cases[] = {
        {"info " + (directory_ / "missing.avi").string(), "missing.avi"},
        {"info --json " + (directory_ / "missing.avi").string(), "missing.avi"},
        {"info " + (directory_ / "text.avi").string(), "text.avi"},
        {"info " + (directory_ / "mpeg4.avi").string(), "neither H.263 nor UNDR"},
        {"info", "FILE"},
        {"info " + clip.string() + " " + clip.string(), "FILE"},
        {"info " + clip.string() + " --frames 3", "--frames"},
        {"info - < " + clip.string(), "standard input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const SplitRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("zoduva: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(Contains(run.err, c.mentions)) << run.err;
    }
}

TEST_F(Info, InfoUsageAndABareCommandLine) {
    const struct {
        const char* arguments;
        int exitCode;
        const char* out;  // what standard output starts with
        const char* err;  // and standard error
    } cases[] = {
        {"", 2, "", "usage: zoduva COMMAND"},
        {"--help", 0, "usage: zoduva COMMAND", ""},
        {"info --help", 0, "usage: zoduva info FILE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const SplitRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(run.out.empty(), std::string(c.out).empty());
        EXPECT_EQ(run.err.empty(), std::string(c.err).empty());
    }
    EXPECT_TRUE(Contains(Run("--help").out, "  info FILE"));
}

}  // namespace
}  // namespace zoduva_test
