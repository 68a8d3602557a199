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
#include "zoduva_constants.h"

namespace zoduva_test {
namespace {

using zoduva::kMaxDataSize;
using zoduva::kResultNoPicture;
using zoduva::kStatusFailed;

class H263Module : public HostTest {
protected:
    H263Module() { stage_ = "lib"; }
    void SetUp() override {
        av_log_set_level(AV_LOG_QUIET);  // corrupt input is expected here
        HostTest::SetUp();
    }

    // Every packet through DecFrame into one persistent buffer, in every
    // format at 1x and 2x: after each frame the buffer equals the reference
    // conversion of libavcodec's own decoding, changed macroblocks only.
    // A stream's first frame is RGB555 whatever was asked; the switch to
    // RGB565 on the next one converts every macroblock.
    void ExpectEveryFormatMatchesTheReference(const std::vector<std::vector<uint8_t>>& packets, int32_t width,
                                              int32_t height) {
        const auto direct = DecodeDirectly(packets);
        for (OutputFormat format : {OutputFormat::Palette8, OutputFormat::Rgb555, OutputFormat::Rgb565, OutputFormat::Rgb24}) {
            for (int32_t scale : {1, 2}) {
                SCOPED_TRACE(testing::Message() << NameOf(format) << " x" << scale);
                library_.close();
                HostStream stream;
                stream.Describe(width, height, scale, BitCountOf(format));
                std::vector<uint8_t> expected = stream.pixels;
                for (size_t i = 0; i < packets.size(); ++i) {
                    if (format == OutputFormat::Rgb565) stream.target.header.biCompression = 3;
                    ASSERT_EQ(Decode(stream, packets[i]), 0) << "frame " << i;
                    ASSERT_TRUE(direct[i].has_value());
                    const OutputFormat converted = format == OutputFormat::Rgb565 && i == 0 ? OutputFormat::Rgb555 : format;
                    const bool everything = i == 0 || (format == OutputFormat::Rgb565 && i == 1);
                    const auto map = ChangedMacroblocks(everything ? nullptr : &*direct[i - 1], *direct[i]);
                    ReferenceConvert(converted, scale == 2, false, *direct[i], map, expected);
                    ASSERT_EQ(stream.pixels, expected) << "frame " << i;
                }
            }
        }
    }
};

struct Clip {
    const char* name;
    ClipRecipe recipe;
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
        const auto packets = EncodeClip(clip.recipe);
        ASSERT_EQ(packets.size(), static_cast<size_t>(clip.recipe.frames));
        const auto direct = DecodeDirectly(packets);
        library_.close();
        HostStream stream;
        stream.Describe(clip.recipe.width, clip.recipe.height, 1, 24);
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
            const auto map = ChangedMacroblocks(previous ? &*previous : nullptr, *direct[i]);
            skipped += static_cast<size_t>(std::count(map.begin(), map.end(), 0));
            ReferenceConvert(OutputFormat::Rgb24, false, false, *direct[i], map, expected);
            ASSERT_EQ(stream.pixels, expected);
            previous = direct[i];
        }
        if (clip.recipe.motion == 0) {
            EXPECT_GT(skipped, 0u) << "a still scene converts little";
        }
    }
}

TEST_F(H263Module, PersistentOutputInEveryFormatMatchesTheReference) {
    const ClipRecipe recipe{H263Flavour::Baseline, 176, 144, 12, 6};
    ExpectEveryFormatMatchesTheReference(EncodeClip(recipe), recipe.width, recipe.height);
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
    EXPECT_EQ(DecodeWithoutData(stream), kResultNoPicture);
}

TEST_F(H263Module, CorruptAndTruncatedFramesNeverCrash) {
    const ClipRecipe recipe{H263Flavour::Baseline, 176, 144, 13, 5};
    const auto packets = EncodeClip(recipe);
    std::mt19937 random(7);
    HostStream stream;
    stream.Describe(recipe.width, recipe.height, 1, 24);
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

TEST_F(H263Module, ADamagedKeyFrameAtTheStartLeavesNothingButTheNextKeyFrame) {
    // The picture start code of the first frame is gone: libavcodec refuses
    // it, and the inter frames after it have no reference to decode on.
    const ClipRecipe recipe{H263Flavour::Baseline, 176, 144, 14, 5};
    auto packets = EncodeClip(recipe);
    ASSERT_EQ(packets.size(), 14u);
    const auto direct = DecodeDirectly(packets);
    std::fill(packets[0].begin(), packets[0].begin() + 4, 0xFF);
    for (int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        library_.close();
        HostStream stream;
        stream.Describe(recipe.width, recipe.height, scale, 24);
        EXPECT_LT(Decode(stream, packets[0]), 0);
        for (size_t i = 1; i < 12; ++i) {
            ASSERT_EQ(Decode(stream, packets[i]), 0) << "frame " << i;
            ASSERT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kFill; }))
                << "inter frame " << i << " was decoded without its reference";
        }
        // Frame 12 is intra (group of 12): the whole picture, exactly.
        std::vector<uint8_t> expected = stream.pixels;
        for (size_t i = 12; i < 14; ++i) {
            ASSERT_EQ(Decode(stream, packets[i]), 0) << "frame " << i;
            ReferenceConvert(OutputFormat::Rgb24, scale == 2, false, *direct[i],
                             ChangedMacroblocks(i == 12 ? nullptr : &*direct[i - 1], *direct[i]), expected);
            ASSERT_EQ(stream.pixels, expected) << "frame " << i;
        }
    }
}

TEST_F(H263Module, APictureLargerThanTheStreamWritesOnlyTheMapItHas) {
    // Opened at 128 x 96 (48 macroblocks), fed 176 x 144 pictures (99): the
    // module marks no byte past the map (AddressSanitizer watches it).
    const auto packets = EncodeClip({H263Flavour::Baseline, 176, 144, 3, 4});
    HostStream stream;
    stream.Describe(128, 96, 1, 24);
    for (const auto& packet : packets) {
        const int16_t status = Decode(stream, packet);
        EXPECT_TRUE(status == 0 || status == kStatusFailed) << status;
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


// CIF key frames at the finest quantisers are far larger than the 32,767
// bytes DataSize counts: a grainy scene at quantisers 1 to 3.
TEST_F(H263Module, LargeKeyFramesConvertExactlyInEveryFormat) {
    const ClipRecipe recipes[] = {
        {H263Flavour::Baseline, 352, 288, 3, 5, 1, 24},
        {H263Flavour::Baseline, 352, 288, 3, 5, 2, 12},
        {H263Flavour::Plus, 352, 288, 3, 5, 3, 20},
    };
    for (const ClipRecipe& recipe : recipes) {
        const auto packets = EncodeClip(recipe);
        ASSERT_EQ(packets.size(), 3u);
        SCOPED_TRACE(testing::Message() << "quantiser " << recipe.quantiser << ", key frame of " << packets[0].size()
                                        << " bytes");
        EXPECT_GT(packets[0].size(), 60000u);
        ExpectEveryFormatMatchesTheReference(packets, recipe.width, recipe.height);
    }
}

TEST_F(H263Module, KeyFramesOfEveryLengthAroundTheSixteenBitLimits) {
    // A key frame followed by zero bytes up to the length under test: the
    // module is handed every byte (libavcodec's own decoding of the same
    // bytes is the reference), never a length cut to 16 bits.
    const ClipRecipe recipe{H263Flavour::Baseline, 352, 288, 2, 5, 2, 0};
    const auto packets = EncodeClip(recipe);
    ASSERT_LE(packets[0].size(), kMaxDataSize);
    for (size_t length : {size_t{kMaxDataSize}, size_t{kMaxDataSize} + 1, size_t{65535}, size_t{65536}, size_t{85536}}) {
        SCOPED_TRACE(length);
        auto padded = packets;
        padded[0].resize(length, 0);
        const auto direct = DecodeDirectly(padded);
        ASSERT_TRUE(direct[0].has_value());
        library_.close();
        HostStream stream;
        stream.Describe(recipe.width, recipe.height, 1, 24);
        std::vector<uint8_t> expected = stream.pixels;
        for (size_t i = 0; i < padded.size(); ++i) {
            ASSERT_EQ(Decode(stream, padded[i]), 0) << "frame " << i;
            ReferenceConvert(OutputFormat::Rgb24, false, false, *direct[i],
                             ChangedMacroblocks(i == 0 ? nullptr : &*direct[i - 1], *direct[i]), expected);
            ASSERT_EQ(stream.pixels, expected) << "frame " << i;
        }
    }
}

// The same H.263+ picture header without the optional part of its extended
// type: the update flag 001 becomes 000, and the fields only an update
// carries go: the 18 bits of the optional part and, with a custom picture
// clock (which libavcodec's encoder writes for 25 pictures a second), the 8
// bits of the clock code. The decoder keeps those of the picture before.
// Headers with a custom picture format, unrestricted motion vectors or
// slices carry more such fields and are not rewritten.
std::vector<uint8_t> WithoutOptionalTypePart(const std::vector<uint8_t>& packet) {
    auto bit = [&](size_t i) { return (packet[i / 8] >> (7 - i % 8)) & 1; };
    auto bits = [&](size_t first, size_t count) {
        uint32_t value = 0;
        for (size_t i = first; i < first + count; ++i) value = value << 1 | static_cast<uint32_t>(bit(i));
        return value;
    };
    constexpr size_t kUpdateFlag = 38, kOptionalPart = 41, kOptionalBits = 18, kContinuousPresence = 68;
    EXPECT_EQ(bits(35, 3), 7u) << "an extended type";
    EXPECT_EQ(bits(kUpdateFlag, 3), 1u) << "with its optional part";
    const uint32_t format = bits(kOptionalPart, 3);
    const bool customClock = bit(kOptionalPart + 3) != 0;
    EXPECT_NE(format, 6u);
    EXPECT_EQ(bit(kOptionalPart + 4), 0) << "unrestricted motion vectors";
    EXPECT_EQ(bit(kOptionalPart + 9), 0) << "slices";
    const size_t clockCode = kContinuousPresence + 1 + (bit(kContinuousPresence) != 0 ? 2 : 0);
    std::vector<uint8_t> out(packet.size(), 0);
    size_t to = 0;
    for (size_t from = 0; from < 8 * packet.size(); ++from) {
        if (from >= kOptionalPart && from < kOptionalPart + kOptionalBits) continue;
        if (customClock && from >= clockCode && from < clockCode + 8) continue;
        const int value = from == kUpdateFlag + 2 ? 0 : bit(from);
        if (value != 0) out[to / 8] = static_cast<uint8_t>(out[to / 8] | 0x80 >> (to % 8));
        ++to;
    }
    return out;
}

TEST_F(H263Module, HPlusStreamsResumeOnlyAtAnIntraPictureAfterAnError) {
    // In an H.263+ header bit 0x02 of byte 4 is not the picture type: it
    // used to let every frame pass as a key frame, and an inter picture was
    // then decoded on a broken reference. Every picture type the H.263+
    // encoder writes, with and without the optional part of the type.
    const ClipRecipe recipe{H263Flavour::Plus, 176, 144, 14, 6};
    const auto packets = EncodeClip(recipe);
    ASSERT_EQ(packets.size(), 14u);
    const auto direct = DecodeDirectly(packets);
    // Frames without the optional part decode as the originals do, once
    // the stream's first picture has given the decoder the optional part.
    auto shortened = packets;
    for (size_t i = 1; i < shortened.size(); ++i) shortened[i] = WithoutOptionalTypePart(packets[i]);
    const auto directShortened = DecodeDirectly(shortened);
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_TRUE(directShortened[i].has_value()) << i;
        ASSERT_EQ(directShortened[i]->y, direct[i]->y) << i;
    }
    const std::vector<uint8_t> broken(200, 0xFF);  // no start code: a decoding error

    for (bool withOptionalPart : {true, false}) {
        SCOPED_TRACE(withOptionalPart ? "with the optional part" : "without it");
        const auto& stream_packets = withOptionalPart ? packets : shortened;
        library_.close();
        HostStream stream;
        stream.Describe(recipe.width, recipe.height, 1, 24);
        std::vector<uint8_t> expected = stream.pixels;
        const Picture* shown = nullptr;
        auto show = [&](size_t i) {
            ReferenceConvert(OutputFormat::Rgb24, false, false, *direct[i], ChangedMacroblocks(shown, *direct[i]), expected);
            shown = &*direct[i];
        };
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(Decode(stream, stream_packets[i]), 0);
            show(i);
        }
        EXPECT_LT(Decode(stream, broken), 0);
        // Inter pictures 3 to 11 are passed over: the picture stays.
        for (size_t i = 3; i < 12; ++i) {
            ASSERT_EQ(Decode(stream, stream_packets[i]), 0) << "frame " << i;
            ASSERT_EQ(stream.pixels, expected) << "inter frame " << i << " was decoded on a broken reference";
        }
        // Frame 12 is intra: decoding resumes there.
        for (size_t i = 12; i < 14; ++i) {
            ASSERT_EQ(Decode(stream, stream_packets[i]), 0) << "frame " << i;
            show(i);
            ASSERT_EQ(stream.pixels, expected) << "frame " << i;
        }
    }
}

}  // namespace
}  // namespace zoduva_test
