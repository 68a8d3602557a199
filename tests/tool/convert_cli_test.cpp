// zoduva convert on files nobody tuned for it: sizes that change or lie,
// pictures the library cannot take, timing, interrupts, and the ways a user
// names inputs and outputs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "h263_clip.h"
#include "reference_conversion.h"
#include "tool_test_support.h"
#include "undr_encoder.h"
#include "undr_test_support.h"

extern char** environ;

namespace zoduva_test {
namespace {

// Files a user leaves in the directory: finished outputs only.
std::vector<std::string> Leftovers(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// UNDR key frames of a still picture, with its planes in the scripted
// module's strides.
std::vector<std::vector<uint8_t>> UndrFrames(int32_t width, int32_t height, int32_t count) {
    std::mt19937 random(3);
    const Picture picture = Picture::Random(width, height, random);
    const zoduva_undr::PictureView view = zoduva_undr_test::ViewOf(picture);
    zoduva_undr::UndrEncoder encoder;
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(count));
    for (auto& frame : frames) EXPECT_EQ(encoder.Encode(view, 8, frame), zoduva_undr::EncodeStatus::Ok);
    return frames;
}

// UNDR frames of the UNDR tests' moving scene (every size up to 352 x 288
// fits the format's frame limit).
std::vector<std::vector<uint8_t>> MovingUndrFrames(int32_t width, int32_t height, int32_t count) {
    zoduva_undr::UndrEncoder encoder;
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(count));
    for (int32_t t = 0; t < count; ++t) {
        const Picture scene = zoduva_undr_test::Scene(width, height, t);
        EXPECT_EQ(encoder.Encode(zoduva_undr_test::ViewOf(scene), 8, frames[static_cast<size_t>(t)]),
                  zoduva_undr::EncodeStatus::Ok);
    }
    return frames;
}

// Rows of a raw frame stream (-o -), each rowBytes long.
bool OddRowsRepeatTheRowAbove(const std::vector<uint8_t>& frame, size_t rowBytes) {
    for (size_t row = 1; row * rowBytes < frame.size(); row += 2) {
        if (std::memcmp(&frame[row * rowBytes], &frame[(row - 1) * rowBytes], rowBytes) != 0) return false;
    }
    return true;
}

class Convert : public Tool {
protected:
    void SetUp() override {
        Tool::SetUp();
        clip_ = directory_ / "clip.avi";
        WriteContainer(clip_, "avi", recipe_, EncodeClip(recipe_));
    }
    std::string In(const char* name) const { return (directory_ / name).string(); }

    const ClipRecipe recipe_{H263Flavour::Baseline, 128, 96, 14, 3};
    fs::path clip_;
};

TEST_F(Convert, RefusesWhatItCannotDoInOneLine) {
    // Headers that claim sizes the library cannot convert are refused
    // before anything is sized from them: 10 GB for 100000 x 100000, a
    // signed overflow for 2^30 x 2 at 2x.
    WriteUndrAvi(directory_ / "huge.avi", 100000, 100000, UndrFrames(32, 32, 2));
    WriteUndrAvi(directory_ / "wide.avi", 1 << 30, 2, UndrFrames(32, 32, 2));
    const ClipRecipe big{H263Flavour::Baseline, 704, 576, 3, 2};
    WriteContainer(directory_ / "4cif.263", "h263", big, EncodeClip(big));
    std::ofstream(directory_ / "kept.gif") << "keep me";
    // MOV and 3GP as libavformat writes them: the index after the frames,
    // more than a pipe's read-ahead holds.
    const ClipRecipe grainy{H263Flavour::Baseline, 176, 144, 2, 0, 1, 40};
    const auto grainyPackets = EncodeClip(grainy);
    WriteContainer(directory_ / "late-index.mov", "mov", grainy, grainyPackets);
    WriteContainer(directory_ / "late-index.3gp", "3gp", grainy, grainyPackets);
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {In("huge.avi") + " -o " + In("x%d.png"), "the picture is 100000 x 100000; zoduva converts pictures up to 352 x 288"},
        {In("wide.avi") + " -o " + In("x.mkv") + " --zoom", "the picture is 1073741824 x 2; zoduva converts pictures up to 352 x 288"},
        {In("4cif.263") + " -o " + In("f%03d.png"), "the picture is 704 x 576; zoduva converts pictures up to 352 x 288"},
        {In("4cif.263") + " -o " + In("x.gif"), "the picture is 704 x 576"},
        {clip_.string() + " -o " + In("x.gif") + " --bpp 32", "--bpp takes 8, 16 or 24"},
        {clip_.string() + " -o " + In("x.gif") + " --bpp=12", "--bpp takes 8, 16 or 24"},
        {clip_.string() + " -o " + In("x.gif") + " --frames 0", "--frames takes a whole number from 1"},
        {clip_.string() + " -o " + In("kept.gif") + " -n", "kept.gif: it exists"},
        {clip_.string() + " -o " + In("x.gif") + " --zoom=1", "option --zoom takes no value"},
        {clip_.string() + " -o " + In("clip.avi") + "/x.gif", "x.gif"},
        {"- -o " + In("x.mkv") + " < " + In("late-index.mov"),
         "-: a MOV/MP4/3GP file with its index at the end, on an input that cannot seek back to its frames (read it "
         "from a file instead)"},
        {"- -o " + In("x.mkv") + " < " + In("late-index.3gp"), "index at the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = RunTool("convert " + c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(directory_ / "x.gif"));
    EXPECT_FALSE(fs::exists(directory_ / "x.mkv"));
    EXPECT_FALSE(fs::exists(directory_ / "f001.png"));
    EXPECT_EQ(ReadFile(directory_ / "kept.gif").size(), 7u) << "-n kept the file";
    EXPECT_TRUE(Leftovers(directory_).empty());
    // The same for the other commands that decode.
    const RunResult bench = RunTool("bench " + In("4cif.263"));
    EXPECT_EQ(bench.exitCode, 1);
    EXPECT_NE(bench.output.find("the picture is 704 x 576"), std::string::npos) << bench.output;
    for (const char* rounds : {"0", "1001", "x"}) {
        const RunResult refused = RunTool("bench " + clip_.string() + " --rounds " + rounds);
        EXPECT_EQ(refused.exitCode, 1) << rounds;
        EXPECT_NE(refused.output.find("--rounds takes a whole number from 1"), std::string::npos) << refused.output;
    }
}

TEST_F(Convert, NamesOfInputsAndOutputs) {
    // Output directories are made; "-" is standard input; --option=value;
    // -o - writes raw frames to standard output.
    const fs::path raw = directory_ / "frames.raw";
    const struct {
        std::string arguments;
        fs::path expected;
    } cases[] = {
        {clip_.string() + " -o " + In("a/b/%05d.png"), directory_ / "a/b/00014.png"},
        {clip_.string() + " -o " + In("c/clip.gif") + " --bpp=8", directory_ / "c/clip.gif"},
        {"- -o " + In("stdin.mkv") + " < " + clip_.string(), directory_ / "stdin.mkv"},
        {clip_.string() + " -o - --raw " + raw.string() + " > " + In("stdout.raw"), directory_ / "stdout.raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = RunTool("convert --quiet " + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(fs::exists(c.expected));
    }
    // 24-bit frames top row first: what the library's buffer holds.
    EXPECT_EQ(ReadFile(directory_ / "stdout.raw"), ReadFile(raw));
    EXPECT_EQ(fs::file_size(raw), 14u * 128 * 96 * 3);
    const RunResult demo = RunTool("demo --quiet --out " + In("x/y/z"));
    EXPECT_EQ(demo.exitCode, 0) << demo.output;
    EXPECT_TRUE(fs::exists(directory_ / "x/y/z/contact-sheet.png"));
}

// Raw RGB565 output is rgb565le in every frame: the stream's first frame,
// which the library gives as RGB555, is widened (it was written as RGB555,
// off by up to 132 levels when read as rgb565le).
TEST_F(Convert, RawRgb565IsRgb565FromTheFirstFrame) {
    const std::string base = "convert --quiet " + clip_.string() + " --bpp 16 -o - ";
    ASSERT_EQ(RunTool(base + "> " + In("555.raw")).exitCode, 0);
    ASSERT_EQ(RunTool(base + "--rgb565 > " + In("565.raw")).exitCode, 0);
    const auto rgb555 = ReadFile(directory_ / "555.raw"), rgb565 = ReadFile(directory_ / "565.raw");
    const size_t frameBytes = 2u * 128 * 96;
    ASSERT_EQ(rgb565.size(), 14 * frameBytes);
    ASSERT_EQ(rgb555.size(), rgb565.size());
    int worst = 0;
    for (size_t i = 0; i < frameBytes; i += 2) {
        const int a = rgb555[i] | rgb555[i + 1] << 8, b = rgb565[i] | rgb565[i + 1] << 8;
        const int channels555[3] = {(a >> 10 & 31) << 3, (a >> 5 & 31) << 3, (a & 31) << 3};
        const int channels565[3] = {(b >> 11 & 31) << 3, (b >> 5 & 63) << 2, (b & 31) << 3};
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(channels555[c] - channels565[c]));
    }
    EXPECT_LE(worst, 4) << "frame 1 read as rgb565le";
}

TEST_F(Convert, ZoomedPicturesFillTheRowsTheLibraryLeaves) {
    for (const char* bpp : {"24", "16", "8"}) {
        SCOPED_TRACE(bpp);
        const std::string base = "convert --quiet " + clip_.string() + " --zoom --bpp " + bpp + " -o - ";
        const size_t rowBytes = 2u * 128 * (std::string(bpp) == "16" ? 2 : 3);
        const RunResult filled = RunTool(base + "> " + In("filled.raw"));
        ASSERT_EQ(filled.exitCode, 0) << filled.output;
        const auto frames = ReadFile(directory_ / "filled.raw");
        ASSERT_EQ(frames.size(), 14 * 192 * rowBytes);
        EXPECT_TRUE(OddRowsRepeatTheRowAbove(frames, rowBytes));
        const RunResult scanlines = RunTool(base + "--scanlines > " + In("scanlines.raw"));
        ASSERT_EQ(scanlines.exitCode, 0) << scanlines.output;
        const auto kept = ReadFile(directory_ / "scanlines.raw");
        ASSERT_EQ(kept.size(), frames.size());
        // The library never writes the odd rows: they stay as the tool's
        // zeroed buffer had them (black).
        bool oddRowsBlack = true;
        for (size_t row = 1; row * rowBytes < kept.size(); row += 2) {
            for (size_t i = 0; i < rowBytes; ++i) oddRowsBlack &= kept[row * rowBytes + i] == 0;
        }
        EXPECT_TRUE(oddRowsBlack);
    }
}

TEST_F(Convert, APictureThatGrowsMidStreamIsFollowed) {
    // QCIF then CIF in one raw .263: the tool used to count updates over the
    // new size in the old buffer (a heap over-read, AddressSanitizer).
    const ClipRecipe qcif{H263Flavour::Baseline, 176, 144, 4, 3};
    const ClipRecipe cif{H263Flavour::Baseline, 352, 288, 4, 3};
    auto packets = EncodeClip(qcif);
    const auto larger = EncodeClip(cif);
    packets.insert(packets.end(), larger.begin(), larger.end());
    WriteContainer(directory_ / "grows.263", "h263", qcif, packets);
    const auto pictures = DecodeDirectly(packets);

    const fs::path raw = directory_ / "grows.raw";
    const RunResult images = RunTool("convert " + In("grows.263") + " -o " + In("g%d.bmp") + " --raw " + raw.string());
    ASSERT_EQ(images.exitCode, 0) << images.output;
    EXPECT_TRUE(fs::exists(directory_ / "g8.bmp"));
    // The first CIF frame is whole in the CIF buffer, as the reference
    // conversion of the decoded picture gives it.
    const auto bytes = ReadFile(raw);
    const size_t qcifBytes = 176u * 144 * 3, cifBytes = 352u * 288 * 3;
    ASSERT_EQ(bytes.size(), 4 * qcifBytes + 4 * cifBytes);
    std::vector<uint8_t> expected(cifBytes, 0);
    ReferenceConvert(OutputFormat::Rgb24, false, false, *pictures[4], ChangedMacroblocks(nullptr, *pictures[4]), expected);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<ptrdiff_t>(4 * qcifBytes)));

    const RunResult video = RunTool("convert " + In("grows.263") + " -o " + In("grows.mkv"));
    ASSERT_EQ(video.exitCode, 0) << video.output;
    EXPECT_NE(video.output.find("changes from 176 x 144 to 352 x 288 at frame 5; later frames are centred in 176 x 144"),
              std::string::npos)
        << video.output;
    double timeBase = 0;
    EXPECT_EQ(ReadVideoPackets(directory_ / "grows.mkv", timeBase).size(), 8u);
    // At 2x the line still names the pictures' sizes, not the output's.
    const RunResult zoomed = RunTool("convert " + In("grows.263") + " -o " + In("zoomed.mkv") + " --zoom");
    ASSERT_EQ(zoomed.exitCode, 0) << zoomed.output;
    EXPECT_NE(zoomed.output.find("changes from 176 x 144 to 352 x 288 at frame 5; later frames, at 2x, are centred in "
                                 "352 x 288"),
              std::string::npos)
        << zoomed.output;

    // An UNDR AVI whose header says 100 x 60 while its frames are 200 x 120.
    WriteUndrAvi(directory_ / "lies.avi", 100, 60, UndrFrames(200, 120, 3));
    const RunResult lies = RunTool("convert " + In("lies.avi") + " -o " + In("lies.gif") + " --zoom");
    ASSERT_EQ(lies.exitCode, 0) << lies.output;
    EXPECT_TRUE(fs::exists(directory_ / "lies.gif"));
}

TEST_F(Convert, VideosKeepTheInputsTiming) {
    // 29.97 frames/s in an AVI, 15 frames/s in a raw .263 (the picture
    // clock's temporal references are its only timestamps), and an AVI in
    // which four frames are damaged: every input frame takes its time.
    ClipRecipe ntsc = recipe_;
    ntsc.frames = 30;
    ntsc.timeBaseNumerator = 1001;
    ntsc.timeBaseDenominator = 30000;
    WriteContainer(directory_ / "ntsc.avi", "avi", ntsc, EncodeClip(ntsc));
    ClipRecipe slow = recipe_;
    slow.frames = 30;
    slow.timeBaseDenominator = 15;
    WriteContainer(directory_ / "slow.263", "h263", slow, EncodeClip(slow));
    ClipRecipe damaged = recipe_;
    damaged.frames = 60;
    auto packets = EncodeClip(damaged);
    for (size_t i : {5u, 6u, 30u, 41u}) std::fill(packets[i].begin(), packets[i].end(), 0xFF);
    WriteContainer(directory_ / "damaged.avi", "avi", damaged, packets);
    // The encoder rounds a raw .263's temporal references to whole ticks of
    // 1001/30000 s: it ends within a frame of 2 s, not at 1 s (30 frames/s).
    const struct {
        const char* input;
        size_t frames;
        double seconds;
        double tolerance;
    } cases[] = {{"ntsc.avi", 30, 30 * 1001 / 30000.0, 0.002},
                 {"slow.263", 30, 2.0, 1 / 15.0},
                 {"damaged.avi", 60, 60 / 25.0, 0.002}};
    for (const auto& c : cases) {
        for (const char* output : {"out.mkv", "out.gif"}) {
            SCOPED_TRACE(std::string(c.input) + " to " + output);
            fs::remove(directory_ / output);
            const RunResult run = RunTool("convert --quiet " + In(c.input) + " -o " + In(output));
            ASSERT_EQ(run.exitCode, 0) << run.output;
            double timeBase = 0;
            const auto written = ReadVideoPackets(directory_ / output, timeBase);
            ASSERT_EQ(written.size(), c.frames);
            const double end = static_cast<double>(written.back().pts + written.back().duration) * timeBase;
            // GIF keeps hundredths of a second per frame.
            EXPECT_NEAR(end, c.seconds, c.tolerance + (std::string(output) == "out.gif" ? 0.01 * static_cast<double>(c.frames) : 0));
        }
    }
}

TEST_F(Convert, RawFilesCutOrJoinedKeepThePictureClockInEveryWriter) {
    // A raw .263 is timed by its temporal references alone. A file cut inside
    // its first picture was timed partly in libavformat's unit and partly in
    // the picture clock's (frames 1 ms apart, a GIF the muxer refused); files
    // joined end to end read the reference going back as a wrap (one frame
    // held for seconds). Every frame here lasts one tick of 1001/30000 s.
    const ClipRecipe qcif{H263Flavour::Baseline, 176, 144, 30, 3, 6, 0, 1001, 30000};
    WriteCutRawH263(directory_ / "cut.263", qcif, 13);
    ClipRecipe shortClip = qcif;
    shortClip.frames = 10;
    WriteJoinedRawH263(directory_ / "joined.263", {shortClip, shortClip});
    // QCIF up to reference 29, then CIF from its key frame at reference 12:
    // back, at a key frame of another size.
    ClipRecipe cif = qcif;
    cif.width = 352;
    cif.height = 288;
    cif.frames = 24;
    auto sizes = EncodeClip(qcif);
    const auto cifPackets = EncodeClip(cif);
    sizes.insert(sizes.end(), cifPackets.begin() + 12, cifPackets.end());
    WriteContainer(directory_ / "sizes.263", "h263", qcif, sizes);
    const struct {
        const char* input;
        size_t frames;
    } cases[] = {
        // The cut took the key frame: the 11 inter frames before the next
        // one have no picture, and the animation starts at that key frame.
        {"cut.263", 18},
        {"joined.263", 20},
        {"sizes.263", 42},
    };
    constexpr double kTick = 1001 / 30000.0;
    for (const auto& c : cases) {
        for (const std::string output : {"out.gif", "out.apng", "out.mkv", "out.mp4"}) {
            SCOPED_TRACE(std::string(c.input) + " to " + output);
            fs::remove(directory_ / output);
            const RunResult run = RunTool("convert --quiet " + In(c.input) + " -o " + In(output.c_str()));
            ASSERT_EQ(run.exitCode, 0) << run.output;
            double timeBase = 0;
            auto written = ReadVideoPackets(directory_ / output, timeBase);
            ASSERT_EQ(written.size(), c.frames);
            std::sort(written.begin(), written.end(), [](const VideoPacket& a, const VideoPacket& b) { return a.pts < b.pts; });
            // GIF keeps hundredths of a second, Matroska thousandths.
            const double tolerance = output == "out.gif" ? 0.01 : 0.0011;
            for (size_t i = 1; i < written.size(); ++i) {
                EXPECT_NEAR(static_cast<double>(written[i].pts - written[i - 1].pts) * timeBase, kTick, tolerance)
                    << "frame " << i + 1;
            }
            const double span = static_cast<double>(written.back().pts + written.back().duration - written.front().pts);
            EXPECT_NEAR(span * timeBase, static_cast<double>(c.frames) * kTick, output == "out.gif" ? 0.2 : 0.01);
        }
    }
}

TEST_F(Convert, RawOutputFollowsOnlyCallsThatGaveAPicture) {
    // An UNDR stream opening with a damaged frame (rejected, no picture
    // yet), three good key frames and another damaged one after the first:
    // --raw holds the buffer after exactly the three calls that converted.
    std::mt19937 random(11);
    std::vector<Picture> pictures;
    std::vector<std::vector<uint8_t>> frames{std::vector<uint8_t>(40, 0xFF)};
    zoduva_undr::UndrEncoder encoder;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(Picture::Random(48, 32, random));
        zoduva_undr::PictureView view;
        view.y = pictures.back().y.data();
        view.u = pictures.back().u.data();
        view.v = pictures.back().v.data();
        view.yStride = Picture::kLumaStride;
        view.uStride = view.vStride = Picture::kChromaStride;
        view.width = 48;
        view.height = 32;
        encoder.RequestKeyFrame();
        frames.emplace_back();
        ASSERT_EQ(encoder.Encode(view, 0, frames.back()), zoduva_undr::EncodeStatus::Ok);
        if (i == 0) frames.push_back(std::vector<uint8_t>(40, 0xFF));
    }
    WriteUndrAvi(directory_ / "gaps.avi", 48, 32, frames);
    const fs::path raw = directory_ / "gaps.raw";
    const RunResult run = RunTool("convert --quiet " + In("gaps.avi") + " -o " + In("g%d.png") + " --raw " + raw.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<uint8_t> expected, buffer(48u * 32 * 3, 0);
    for (const Picture& picture : pictures) {
        ReferenceConvert(OutputFormat::Rgb24, false, false, picture, std::vector<uint8_t>(6, 1), buffer);
        expected.insert(expected.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(ReadFile(raw), expected);
    // Images are numbered by input frame: none for the first (no picture
    // yet); the rejected third shows the second's picture again.
    EXPECT_FALSE(fs::exists(directory_ / "g1.png"));
    for (const char* name : {"g2.png", "g3.png", "g4.png", "g5.png"}) EXPECT_TRUE(fs::exists(directory_ / name)) << name;
    EXPECT_EQ(ReadFile(directory_ / "g3.png"), ReadFile(directory_ / "g2.png"));
    EXPECT_NE(ReadFile(directory_ / "g4.png"), ReadFile(directory_ / "g2.png"));
    EXPECT_FALSE(fs::exists(directory_ / "g6.png"));
    const RunResult told = RunTool("convert " + In("gaps.avi") + " -o " + In("t%d.bmp"));
    ASSERT_EQ(told.exitCode, 0) << told.output;
    EXPECT_NE(told.output.find("3 frames converted"), std::string::npos) << told.output;
    EXPECT_NE(told.output.find("2 of 5 frames show the picture before them (2 rejected)"), std::string::npos)
        << told.output;
    EXPECT_NE(told.output.find("the first 1 input frames gave no picture: the images start at number 2"), std::string::npos)
        << told.output;    const RunResult one = RunTool("convert " + In("gaps.avi") + " --frames 2 -o " + In("o%d.bmp"));
    ASSERT_EQ(one.exitCode, 0) << one.output;
    EXPECT_NE(one.output.find("1 frame converted"), std::string::npos) << one.output;
}

TEST_F(Convert, NegativeDisplayModesAreThePassedOnDecodeOnlyMode) {
    // The library reads any negative display mode as 1 (decode only: the
    // buffer is written when the output is set up, then left alone); the
    // help says the tool passes the value on.
    std::vector<uint8_t> buffers[3];
    const char* modes[] = {"0", "1", "-7"};
    for (size_t i = 0; i < 3; ++i) {
        const fs::path raw = directory_ / (std::string("mode") + modes[i] + ".raw");
        const RunResult run = RunTool("convert --quiet " + clip_.string() + " -o " + In("m%d.bmp") + " --raw " +
                                      raw.string() + " --display-mode " + modes[i]);
        ASSERT_EQ(run.exitCode, 0) << modes[i] << ": " << run.output;
        buffers[i] = ReadFile(raw);
    }
    EXPECT_EQ(buffers[2], buffers[1]);
    EXPECT_NE(buffers[2], buffers[0]);
    const RunResult help = RunTool("convert --help");
    EXPECT_NE(help.output.find("or any negative N, decodes only"), std::string::npos) << help.output;
}

TEST_F(Convert, AnInterruptLeavesNothingBehind) {
    ClipRecipe longer{H263Flavour::Baseline, 176, 144, 600, 4};
    WriteContainer(directory_ / "long.avi", "avi", longer, EncodeClip(longer));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string tool = ZODUVA_TOOL;
        const std::string input = In("long.avi"), output = In("long.mp4"), raw = In("long.raw");
        const char* argv[] = {tool.c_str(), "convert", input.c_str(), "-o", output.c_str(), "--raw", raw.c_str(), "--quiet", nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // Once the temporaries exist, the conversion is under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Leftovers(directory_).size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(Leftovers(directory_).size(), 2u) << "the conversion did not start";
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_TRUE(Leftovers(directory_).empty());
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(raw));
    }
}

}  // namespace
}  // namespace zoduva_test

namespace zoduva_test {
namespace {

// Every percentage "N% of macroblocks updated" or bench's "N%" column in
// a run's output.
std::vector<double> Shares(const std::string& output) {
    std::vector<double> shares;
    for (size_t at = output.find('%'); at != std::string::npos; at = output.find('%', at + 1)) {
        size_t start = at;
        while (start > 0 && (std::isdigit(static_cast<unsigned char>(output[start - 1])) != 0 || output[start - 1] == '.')) {
            --start;
        }
        if (start < at) shares.push_back(std::stod(output.substr(start, at - start)));
    }
    return shares;
}

TEST_F(Convert, SharesOfUpdatedMacroblocksStayWithinAHundredPercentAcrossSizeChanges) {
    // A stream that shrinks: each frame's updates count against its own
    // size, not the last one's (which gave 113 % and 348 %).
    const struct {
        const char* name;
        ClipRecipe first, second;
    } cases[] = {
        {"qcif-sqcif.263", {H263Flavour::Baseline, 176, 144, 4, 3}, {H263Flavour::Baseline, 128, 96, 4, 3}},
        {"cif-sqcif.263", {H263Flavour::Baseline, 352, 288, 4, 3}, {H263Flavour::Baseline, 128, 96, 4, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packets = EncodeClip(c.first);
        const auto smaller = EncodeClip(c.second);
        packets.insert(packets.end(), smaller.begin(), smaller.end());
        WriteContainer(directory_ / c.name, "h263", c.first, packets);
        for (const std::string& command : {"convert " + In(c.name) + " -o " + In("shrinks.mkv"), "bench " + In(c.name)}) {
            const RunResult run = RunTool(command);
            ASSERT_EQ(run.exitCode, 0) << run.output;
            const std::vector<double> shares = Shares(run.output);
            ASSERT_FALSE(shares.empty()) << run.output;
            for (double share : shares) {
                EXPECT_GE(share, 0.0) << run.output;
                EXPECT_LE(share, 100.0) << run.output;
            }
        }
    }
}

// Pictures over the library's limit in mid-stream: the refused frames
// are named once with their size and counted apart from the converted
// ones (the inter frames after the refused key frame were counted as
// converted, showing the picture before).
TEST_F(Convert, RefusedPicturesInMidStreamAreNamedAndCountedApart) {
    const ClipRecipe qcif{H263Flavour::Baseline, 176, 144, 10, 3};
    const ClipRecipe big{H263Flavour::Baseline, 704, 576, 10, 3};
    auto packets = EncodeClip(qcif);
    for (const auto& more : {EncodeClip(big), EncodeClip(qcif)}) packets.insert(packets.end(), more.begin(), more.end());
    WriteContainer(directory_ / "joined.263", "h263", qcif, packets);
    const RunResult run = RunTool("convert " + In("joined.263") + " -o " + In("j%02d.png"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("20 frames converted"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("10 of 30 frames show the picture before them (10 refused)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the picture is 704 x 576; zoduva converts pictures up to 352 x 288: 10 frames refused"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("rejected"), std::string::npos) << run.output;
    // Every input frame has its image; the refused ones show the last
    // picture before them.
    EXPECT_TRUE(fs::exists(directory_ / "j30.png"));
    EXPECT_EQ(ReadFile(directory_ / "j20.png"), ReadFile(directory_ / "j10.png"));
}

// The library writes whole macroblocks only: the strips right of and
// below them (and at 2x with --scanlines the rows left to the host) stay
// black in every frame, also when the first frame came in another layout
// (RGB555 bottom-up before RGB565 top-down left its rows there).
TEST_F(Convert, WhatTheLibraryNeverWritesStaysBlackWhateverTheFirstLayout) {
    const ClipRecipe recipe{H263Flavour::Plus, 180, 148, 6, 3};
    WriteContainer(directory_ / "odd.263", "h263", recipe, EncodeClip(recipe));
    const struct {
        const char* options;
        int32_t scale;
    } cases[] = {
        {"--bpp 16 --rgb565 --top-down", 1},
        {"--bpp 16 --rgb565", 1},
        {"--bpp 16 --top-down --zoom --scanlines", 2},
        {"--bpp 16 --rgb565 --top-down --zoom --scanlines", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult run = RunTool("convert --quiet " + In("odd.263") + " " + c.options + " -o - > " + In("odd.raw"));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto frames = ReadFile(directory_ / "odd.raw");
        const size_t width = 180u * c.scale, height = 148u * c.scale, rowBytes = width * 2;
        ASSERT_EQ(frames.size(), 6 * height * rowBytes);
        size_t lit = 0;
        for (size_t frame = 0; frame < 6; ++frame) {
            for (size_t y = 0; y < height; ++y) {
                const bool pictureRow = y < 144u * c.scale && y % c.scale == 0;
                for (size_t x = pictureRow ? 176u * c.scale : 0; x < width; ++x) {
                    const size_t at = (frame * height + y) * rowBytes + 2 * x;
                    lit += (frames[at] | frames[at + 1]) != 0 ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(lit, 0u);
    }
}

// bench counts the macroblocks the library converted, not those whose
// output bytes changed (which made the coarse 8-bit output look as if
// fewer had): the same share in every format. RGB565 is converted whole a
// second time when its stream's first frame, RGB555, gives way to it.
TEST_F(Convert, BenchCountsTheSameConvertedMacroblocksInEveryFormat) {
    const ClipRecipe recipe{H263Flavour::Baseline, 176, 144, 20, 3, 3, 2};
    WriteContainer(directory_ / "grain.263", "h263", recipe, EncodeClip(recipe));
    const RunResult run = RunTool("bench " + In("grain.263") + " --rounds 1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, double> shares;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        for (const char* name : {"8-bit dithered", "RGB555", "RGB565", "24-bit  ", "24-bit at 2x"}) {
            if (line.rfind(name, 0) == 0) shares[name] = Shares(line).at(0);
        }
    }
    ASSERT_EQ(shares.size(), 5u) << run.output;
    EXPECT_GT(shares["RGB555"], 20.0) << run.output;
    EXPECT_LT(shares["RGB555"], 100.0) << run.output;
    for (const char* name : {"8-bit dithered", "24-bit  ", "24-bit at 2x"}) EXPECT_EQ(shares[name], shares["RGB555"]) << run.output;
    // At most one frame of 20 more, whole.
    EXPECT_GE(shares["RGB565"], shares["RGB555"]) << run.output;
    EXPECT_LE(shares["RGB565"], shares["RGB555"] + 100.0 / 20 + 0.1) << run.output;
}

TEST_F(Convert, PicturesWithoutAWholeMacroblockSayNothingWasConverted) {
    WriteUndrAvi(directory_ / "tiny.avi", 8, 8, UndrFrames(8, 8, 3));
    const RunResult converted = RunTool("convert " + In("tiny.avi") + " -o " + In("tiny.gif"));
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    EXPECT_NE(converted.output.find("no macroblock converted (pictures smaller than 16 x 16)"), std::string::npos)
        << converted.output;
    EXPECT_EQ(converted.output.find('%'), std::string::npos) << converted.output;
    const RunResult bench = RunTool("bench " + In("tiny.avi"));
    ASSERT_EQ(bench.exitCode, 0) << bench.output;
    EXPECT_NE(bench.output.find("nothing converted (pictures under 16 x 16)"), std::string::npos) << bench.output;
    EXPECT_EQ(bench.output.find('%'), std::string::npos) << bench.output;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Every allocation of the tool ending at a guard page (Electric Fence), so
// that a read past any buffer faults: libswscale reads past the end of a
// buffer sized for the picture, and the GIF (16- and 24-bit) and MP4
// writers used to hand it one. The sanitizer build runs the same under
// AddressSanitizer instead (the two cannot share a process); it sees only
// what instrumented code reads, not libswscale.
class GuardedAllocations {
public:
    GuardedAllocations() {
        if (kAddressSanitizer) return;
        setenv("LD_PRELOAD", kLibrary, 1);
        setenv("EF_DISABLE_BANNER", "1", 1);
    }
    ~GuardedAllocations() { unsetenv("LD_PRELOAD"); }
    static constexpr const char* kLibrary = "/usr/lib/libefence.so.0";  // Debian's electric-fence
};

TEST_F(Convert, EveryOutputKindOfEverySizeStaysInsideItsBuffers) {
    ASSERT_TRUE(kAddressSanitizer || fs::exists(GuardedAllocations::kLibrary)) << "electric-fence is not installed";
    const struct {
        int32_t width, height;
    } sizes[] = {{2, 2}, {3, 5}, {8, 8}, {30, 18}, {176, 144}, {352, 288}};
    const char* outputs[] = {"f%d.png", "f%d.bmp", "x.gif", "x.apng", "x.mkv", "x.mp4", "-"};
    const char* formats[] = {"--bpp 8", "--bpp 16", "--bpp 16 --rgb565", "--bpp 24", "--bpp 24 --zoom"};
    for (const auto& size : sizes) {
        const std::string name = "clip-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".avi";
        WriteUndrAvi(directory_ / name, size.width, size.height, MovingUndrFrames(size.width, size.height, 2));
        for (const char* output : outputs) {
            for (const char* format : formats) {
                SCOPED_TRACE(name + " -o " + output + " " + format);
                const std::string target = std::string(output) == "-" ? "- > " + In("raw") : In(output);
                const GuardedAllocations guarded;
                const RunResult run = RunTool("convert --quiet " + In(name.c_str()) + " -o " + target + " " + format);
                EXPECT_EQ(run.exitCode, 0) << run.output;
                EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
            }
        }
    }
}

}  // namespace
}  // namespace zoduva_test
