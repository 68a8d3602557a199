// The zoduva program as a user runs it: real files in, files and one-line
// errors out, and --raw output byte-identical to the conversion of
// libavcodec's own decoded pictures.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "h263_clip.h"
#include "reference_conversion.h"
#include "tool_test_support.h"

namespace zoduva_test {
namespace {

// What --raw must hold: after each completed frame, the whole buffer.
std::vector<uint8_t> ExpectedRaw(const std::vector<std::optional<Picture>>& pictures, OutputFormat format, bool zoom) {
    // Each frame's size in bytes is BytesPerPixel times width times height, times four with zoom
    // because both sides double: a 176 x 144 clip zoomed converts 352 x 288 = 101,376 pixels. The
    // first picture sets the size, so pictures must be non-empty and its first entry engaged.
    const size_t frameBytes = static_cast<size_t>(BytesPerPixel(format)) * pictures[0]->width * pictures[0]->height * (zoom ? 4 : 1);
    // buffer starts all zero and is reused between frames without being cleared, so any region a
    // frame's conversion leaves alone keeps the previous frame's bytes.
    std::vector<uint8_t> buffer(frameBytes, 0), raw;
    const Picture* previous = nullptr;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& picture = *pictures[i];
        // A stream's first frame is RGB555 whatever was asked; the switch to
        // RGB565 on the next one rewrites every macroblock.
        const bool layoutSwitch = format == OutputFormat::Rgb565 && i == 1;
        // The layout-switch frame is compared against no previous picture, just as frame 0 is.
        const std::vector<uint8_t> map = ChangedMacroblocks(layoutSwitch ? nullptr : previous, picture);
        // Only frame 0 of an Rgb565 run converts as Rgb555; every other frame converts in the
        // format asked for.
        const OutputFormat converted = format == OutputFormat::Rgb565 && i == 0 ? OutputFormat::Rgb555 : format;
        ReferenceConvert(converted, zoom, false, picture, map, buffer);
        // The whole buffer is appended after every frame, so raw ends up holding pictures.size()
        // times frameBytes bytes.
        raw.insert(raw.end(), buffer.begin(), buffer.end());
        previous = &picture;
    }
    return raw;
}

TEST_F(Tool, RawOutputMatchesTheReferenceInEveryContainerAndFormat) {
    // One Baseline clip, encoded once and decoded directly by libavcodec, is the reference for
    // every container and output option below.
    const ClipRecipe recipe{H263Flavour::Baseline, 176, 144, 14, 5};
    const auto packets = EncodeClip(recipe);
    const auto pictures = DecodeDirectly(packets);
    const struct {
        const char* muxer;
        const char* file;
    } containers[] = {{"h263", "clip.263"}, {"avi", "clip.avi"}, {"mov", "clip.mov"}, {"matroska", "clip.mkv"}, {"3gp", "clip.3gp"}};
    for (const auto& container : containers) {
        SCOPED_TRACE(container.file);
        const fs::path input = directory_ / container.file;
        WriteContainer(input, container.muxer, recipe, packets);
        const struct {
            const char* options;
            OutputFormat format;
            bool zoom;
        } outputs[] = {{"--bpp 24", OutputFormat::Rgb24, false},
                       {"--bpp 8 --zoom", OutputFormat::Palette8, true},
                       {"--bpp 16", OutputFormat::Rgb555, false},
                       {"--bpp 16 --rgb565", OutputFormat::Rgb565, false}};
        for (const auto& output : outputs) {
            SCOPED_TRACE(output.options);
            const fs::path raw = directory_ / "out.raw";
            // Removing the raw file first means a run that writes nothing cannot pass on the
            // previous option's output.
            fs::remove(raw);
            // The shell splits this string, so the scratch paths must not contain spaces; %03d
            // numbers the frame images.
            const RunResult run = RunTool("convert " + input.string() + " -o " + (directory_ / "f%03d.bmp").string() +
                                          " --quiet " + output.options + " --raw " + raw.string());
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(ReadFile(raw), ExpectedRaw(pictures, output.format, output.zoom));
            // f014.bmp must exist and f015.bmp must not, which pins the last frame image written.
            EXPECT_TRUE(fs::exists(directory_ / "f014.bmp"));
            EXPECT_FALSE(fs::exists(directory_ / "f015.bmp"));
        }
    }
}

TEST_F(Tool, WritesImagesAndAnimations) {
    const ClipRecipe recipe{H263Flavour::Plus, 96, 64, 6, 3};
    const fs::path input = directory_ / "clip.avi";
    WriteContainer(input, "avi", recipe, EncodeClip(recipe));
    // One input goes to a numbered PNG sequence and to each of the four animation types; --bpp 8
    // selects the palette output.
    for (const char* output : {"png/%05d.png", "clip.gif", "clip.apng", "clip.mkv", "clip.mp4"}) {
        SCOPED_TRACE(output);
        fs::create_directories(directory_ / "png");
        const RunResult run = RunTool("convert " + input.string() + " -o " + (directory_ / output).string() + " --quiet --bpp 8");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    EXPECT_TRUE(fs::exists(directory_ / "png/00006.png"));
    for (const char* file : {"clip.gif", "clip.apng", "clip.mkv", "clip.mp4"}) EXPECT_GT(fs::file_size(directory_ / file), 0u) << file;
}

TEST_F(Tool, BadInputsGiveOneLineAndFail) {
    // This text file serves twice: as an input that is no video, and as a regular file standing
    // where an output directory would have to be.
    std::ofstream(directory_ / "text.avi") << "this is not a video";
    const ClipRecipe recipe{H263Flavour::Baseline, 128, 96, 2, 1};
    const fs::path input = directory_ / "clip.263";
    WriteContainer(input, "h263", recipe, EncodeClip(recipe));
    const struct {
        std::string arguments;
        std::string mentions;
    } cases[] = {
        {"convert " + (directory_ / "missing.avi").string() + " -o x.gif", "missing.avi"},
        {"convert " + (directory_ / "text.avi").string() + " -o x.gif", "text.avi"},
        {"convert " + input.string() + " -o " + (directory_ / "text.avi/x.gif").string(), "x.gif"},
        {"convert " + input.string() + " -o " + (directory_ / "x.txt").string(), "x.txt"},
        {"convert " + input.string() + " -o " + (directory_ / "%d%d.png").string(), "%d%d.png"},
        {"convert " + input.string(), "-o"},
        {"convert " + input.string() + " -o x.gif --bpp 12", "--bpp"},
        {"frobnicate", "frobnicate"},
    };
    // The cases cover a missing input, an input that is no video, an output under a regular file,
    // an unknown output type, a pattern with two frame fields, no -o, an unsupported --bpp and an
    // unknown command. Each error must name its culprit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = RunTool(c.arguments);
        EXPECT_NE(run.exitCode, 0);
        // Exactly one newline in the merged output means the error is a single line and nothing
        // else was printed.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(run.output.find(c.mentions), std::string::npos) << run.output;
    }
    // None of the failed runs leaves an x.gif in the scratch directory.
    EXPECT_FALSE(fs::exists(directory_ / "x.gif"));
}

TEST_F(Tool, AStreamOfAnotherCodecIsNamed) {
    // An MPEG-4 stream: readable video, but neither H.263 nor UNDR.
    const fs::path input = directory_ / "mpeg4.avi";
    // With no packets the AVI holds only its headers, which is enough for the stream's codec to be
    // seen.
    WriteAvi(input, AV_CODEC_ID_MPEG4, 0, 64, 64, {});
    const RunResult run = RunTool("convert " + input.string() + " -o " + (directory_ / "x.gif").string());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("neither H.263 nor UNDR"), std::string::npos) << run.output;
}

TEST_F(Tool, HelpAndVersion) {
    for (const char* arguments : {"--help", "convert --help", "encode --help", "demo --help", "bench --help", "--version"}) {
        const RunResult run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments;
        EXPECT_FALSE(run.output.empty()) << arguments;
    }
}

// ZODUVA_CPU: the library ignores a value it does not know; the tool
// refuses it, naming the levels, and bench says which level it ran at (a
// level above the CPU's runs at the CPU's).
TEST_F(Tool, ZoduvaCpuIsALevelOrRefused) {
    const ClipRecipe recipe{H263Flavour::Baseline, 128, 96, 3, 2};
    const fs::path input = directory_ / "clip.263";
    WriteContainer(input, "h263", recipe, EncodeClip(recipe));
    const char* before = std::getenv("ZODUVA_CPU");
    // The variable is saved here and restored after the loop, because setenv changes this
    // process's environment for later tests as well as for the shell's child.
    const std::optional<std::string> kept = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    const struct {
        const char* value;
        const char* said;  // nullptr: refused
    } cases[] = {{"avx3", nullptr}, {"AVX2", nullptr}, {"sse2 ", nullptr}, {"c", "conversion level c"},
                 {"sse2", "conversion level sse2"}, {"", "conversion level "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ZODUVA_CPU=") + c.value);
        // The refused values are an unknown level, a known level in capitals and one with a
        // trailing space, so matching is exact. An empty value is accepted and reports the level
        // the CPU gives, so only the prefix is checked.
        setenv("ZODUVA_CPU", c.value, 1);
        const RunResult run = RunTool("bench " + input.string() + " --rounds 1");
        if (c.said == nullptr) {
            // A refusal must exit with exactly 1, not merely a non-zero code.
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find("is not a conversion level: use c, sse2, avx2 or avx512"), std::string::npos)
                << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        }
    }
    if (kept) {
        setenv("ZODUVA_CPU", kept->c_str(), 1);
    } else {
        unsetenv("ZODUVA_CPU");
    }
}

TEST_F(Tool, DemoRunsOnItsOwnClip) {
    const RunResult run = RunTool("demo --quiet --out " + (directory_ / "demo").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_GT(fs::file_size(directory_ / "demo/demo.gif"), 1000u);
    EXPECT_GT(fs::file_size(directory_ / "demo/contact-sheet.png"), 1000u);
    EXPECT_NE(run.output.find("100 frames"), std::string::npos) << run.output;
    // Each tile has its format's name under it: dark ink on the white band
    // below the five tiles (176 wide and 8 apart; the last one at 2x).
    std::vector<uint8_t> rgb;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(ReadPngRgb(directory_ / "demo/contact-sheet.png", rgb, width, height));
    // The sheet must be taller than 2 x 144 + 3 x 8 = 312, the 2x tile's 288 rows plus three 8-row
    // gaps, so a label band exists.
    ASSERT_GT(height, 2u * 144 + 3 * 8);
    // The left edges step by 176 + 8 = 184 from 8; the fifth tile is the 176 x 144 picture doubled
    // to 352 x 288.
    for (const auto& [left, tileWidth, tileHeight] : {std::tuple{8u, 176u, 144u}, std::tuple{192u, 176u, 144u},
                                                     std::tuple{376u, 176u, 144u}, std::tuple{560u, 176u, 144u},
                                                     std::tuple{744u, 352u, 288u}}) {
        size_t ink = 0;
        // The scan starts 2 x 8 rows below the tile's height, past the top margin and the gap, and
        // runs to the bottom: from row 160 for a 144-row tile, from row 304 for the 2x tile.
        for (uint32_t y = tileHeight + 2 * 8; y < height; ++y) {
            // Only the red byte of each RGB pixel is tested; a value below 128 counts as ink on
            // the white band.
            for (uint32_t x = left; x < left + tileWidth; ++x) ink += rgb[(static_cast<size_t>(y) * width + x) * 3] < 128 ? 1 : 0;
        }
        // More than 40 dark pixels under a tile means a label was drawn there.
        EXPECT_GT(ink, 40u) << "no label under the tile at " << left;
    }
}

TEST_F(Tool, BenchReportsEveryFormat) {
    const ClipRecipe recipe{H263Flavour::Baseline, 128, 96, 5, 2};
    const fs::path input = directory_ / "clip.263";
    WriteContainer(input, "h263", recipe, EncodeClip(recipe));
    const RunResult run = RunTool("bench " + input.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The bench output must name each conversion it times, plus the decode-only and FFmpeg lines.
    for (const char* name : {"decode only", "8-bit", "RGB555", "RGB565", "24-bit", "FFmpeg"}) {
        EXPECT_NE(run.output.find(name), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace zoduva_test
