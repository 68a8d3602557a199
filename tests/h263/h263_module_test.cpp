// The H.263 module loaded by the real library: frame by frame, the output
// equals the conversion of libavcodec's own decoded pictures, with exactly
// the changed macroblocks converted.
extern "C" {
#include <libavutil/log.h>
}

#include <cstring>
#include <random>

#include "h263_clip.h"
#include "library_host.h"
#include "reference_conversion.h"

namespace zoduva_test {
namespace {

class H263Module : public HostTest {
protected:
    H263Module() { stage_ = "lib"; }
    void SetUp() override {
        av_log_set_level(AV_LOG_QUIET);  // corrupt input is expected here
        HostTest::SetUp();
    }
};

// The macroblocks whose samples differ from the previous picture; all of
// them for the first picture and after a size change.
std::vector<uint8_t> ChangedMacroblocks(const std::optional<Picture>& previous, const Picture& current) {
    const int32_t columns = current.width / 16;
    const int32_t rows = current.height / 16;
    std::vector<uint8_t> map(static_cast<size_t>(std::max(columns * rows, 0)), 1);
    if (!previous || previous->width != current.width || previous->height != current.height) return map;
    for (int32_t p = 0; p < rows; ++p) {
        for (int32_t q = 0; q < columns; ++q) {
            bool differs = false;
            for (int32_t r = 16 * p; r < 16 * p + 16 && !differs; ++r) {
                for (int32_t c = 16 * q; c < 16 * q + 16 && !differs; ++c) differs = previous->Y(r, c) != current.Y(r, c);
            }
            for (int32_t r = 8 * p; r < 8 * p + 8 && !differs; ++r) {
                for (int32_t c = 8 * q; c < 8 * q + 8 && !differs; ++c) {
                    differs = previous->U(r, c) != current.U(r, c) || previous->V(r, c) != current.V(r, c);
                }
            }
            map[static_cast<size_t>(p * columns + q)] = differs ? 1 : 0;
        }
    }
    return map;
}

struct Clip {
    const char* name;
    ClipSpec spec;
};

const Clip kClips[] = {
    {"baseline 128x96 moving", {H263Flavour::Baseline, 128, 96, 24, 3}},
    {"baseline 176x144 still", {H263Flavour::Baseline, 176, 144, 16, 0}},
    {"baseline 176x144 fast", {H263Flavour::Baseline, 176, 144, 16, 9}},
    {"baseline 352x288 moving", {H263Flavour::Baseline, 352, 288, 14, 5}},
    {"plus 176x144 moving", {H263Flavour::Plus, 176, 144, 16, 4}},
    {"plus 96x64 moving", {H263Flavour::Plus, 96, 64, 16, 2}},
    {"plus 352x288 fast", {H263Flavour::Plus, 352, 288, 10, 12}},
};

TEST_F(H263Module, ConvertsExactlyTheChangedMacroblocksOfEachDecodedPicture) {
    for (const Clip& clip : kClips) {
        SCOPED_TRACE(clip.name);
        const auto packets = EncodeClip(clip.spec);
        ASSERT_EQ(packets.size(), static_cast<size_t>(clip.spec.frames));
        const auto direct = DecodeDirectly(packets);
        library_.close();
        HostStream stream;
        stream.Describe(clip.spec.width, clip.spec.height, 1, 24);
        std::optional<Picture> previous;
        size_t skipped = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            // A sentinel before every frame shows which macroblocks were written.
            std::fill(stream.pixels.begin(), stream.pixels.end(), kFill);
            std::vector<uint8_t> expected(stream.pixels.size(), kFill);
            const int16_t status = Decode(stream, packets[i]);
            ASSERT_TRUE(direct[i].has_value());
            ASSERT_EQ(status, 0);
            const auto map = ChangedMacroblocks(previous, *direct[i]);
            skipped += static_cast<size_t>(std::count(map.begin(), map.end(), 0));
            ReferenceConvert(OutputFormat::Rgb24, false, false, *direct[i], map, expected);
            ASSERT_EQ(stream.pixels, expected);
            previous = direct[i];
        }
        if (clip.spec.motion == 0) {
            EXPECT_GT(skipped, 0u) << "a still scene converts little";
        }
    }
}

TEST_F(H263Module, PersistentOutputInEveryFormatMatchesTheReference) {
    const ClipSpec spec{H263Flavour::Baseline, 176, 144, 12, 6};
    const auto packets = EncodeClip(spec);
    const auto direct = DecodeDirectly(packets);
    for (OutputFormat format : {OutputFormat::Palette8, OutputFormat::Rgb555, OutputFormat::Rgb565, OutputFormat::Rgb24}) {
        for (int32_t scale : {1, 2}) {
            SCOPED_TRACE(testing::Message() << NameOf(format) << " x" << scale);
            library_.close();
            HostStream stream;
            stream.Describe(spec.width, spec.height, scale, BitCountOf(format));
            std::vector<uint8_t> expected = stream.pixels;
            std::optional<Picture> previous;
            for (size_t i = 0; i < packets.size(); ++i) {
                if (format == OutputFormat::Rgb565) stream.target.header.biCompression = 3;
                ASSERT_EQ(Decode(stream, packets[i]), 0);
                const OutputFormat converted = format == OutputFormat::Rgb565 && i == 0 ? OutputFormat::Rgb555 : format;
                ReferenceConvert(converted, scale == 2, false, *direct[i], ChangedMacroblocks(previous, *direct[i]), expected);
                ASSERT_EQ(stream.pixels, expected) << "frame " << i;
                previous = direct[i];
            }
        }
    }
}

TEST_F(H263Module, CallsWithoutDataKeepThePictureAndChangeNothing) {
    const auto packets = EncodeClip({H263Flavour::Baseline, 128, 96, 2, 4});
    HostStream stream;
    stream.Describe(128, 96, 1, 24);
    ASSERT_EQ(Decode(stream, packets[0]), 0);
    std::fill(stream.pixels.begin(), stream.pixels.end(), kFill);
    EXPECT_EQ(DecodeWithoutData(stream), 0);
    EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kFill; }));
    EXPECT_EQ(Decode(stream, {0x80, 0x00}), 0) << "a frame without a picture";
    EXPECT_EQ(Decode(stream, packets[1]), 0);
}

TEST_F(H263Module, NoPictureBeforeTheFirstFrame) {
    HostStream stream;
    stream.Describe(128, 96, 1, 24);
    EXPECT_EQ(DecodeWithoutData(stream), 128);
}

TEST_F(H263Module, CorruptAndTruncatedFramesNeverCrash) {
    const ClipSpec spec{H263Flavour::Baseline, 176, 144, 13, 5};
    const auto packets = EncodeClip(spec);
    std::mt19937 random(7);
    HostStream stream;
    stream.Describe(spec.width, spec.height, 1, 24);
    ASSERT_EQ(Decode(stream, packets[0]), 0);
    for (size_t i = 1; i < packets.size(); ++i) {
        auto damaged = packets[i];
        if (i % 3 == 0) {
            damaged.resize(std::max<size_t>(1, damaged.size() / 3));
        } else if (i % 3 == 1) {
            for (int flips = 0; flips < 8; ++flips) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        } else {
            for (auto& b : damaged) b = static_cast<uint8_t>(random());
        }
        (void)Decode(stream, damaged);  // any status; never a crash or a read outside
    }
    // The next key frame decodes again.
    ASSERT_EQ(Decode(stream, packets[12]), 0) << "frame 12 is intra (group of 12)";
    std::fill(stream.pixels.begin(), stream.pixels.end(), kFill);
    ASSERT_EQ(Decode(stream, packets[12]), 0);
    EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kFill; }))
        << "the same picture again changes nothing";
}

TEST_F(H263Module, APictureLargerThanTheStreamWritesOnlyTheMapItHas) {
    // Opened at 128 x 96 (48 macroblocks), fed 176 x 144 pictures (99): the
    // module marks no byte past the map (AddressSanitizer watches it).
    const auto packets = EncodeClip({H263Flavour::Baseline, 176, 144, 3, 4});
    HostStream stream;
    stream.Describe(128, 96, 1, 24);
    for (const auto& packet : packets) {
        const int16_t status = Decode(stream, packet);
        EXPECT_TRUE(status == 0 || status == -1) << status;
    }
    EXPECT_EQ(stream.source.biWidth, 176) << "the decoded size went back to the host";
}

TEST_F(H263Module, OpenAndCloseCyclesLeakNothing) {
    const auto packets = EncodeClip({H263Flavour::Baseline, 128, 96, 1, 0});
    HostStream stream;
    stream.Describe(128, 96, 1, 24);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(Decode(stream, packets[0]), 0);
        ASSERT_EQ(library_.close(), 0);
    }
}

}  // namespace
}  // namespace zoduva_test
