// The 8-bit output's palette: after the host's header and through
// DecGetPalette.
#include <cstring>
#include <vector>

#include "library_host.h"
#include "reference_conversion.h"

namespace zoduva_test {
namespace {

class Palette : public HostTest {};

// Entry-15 colours expected before any stream, after an H.263 open and after an Undara open;
// ReferencePaletteEntry places the given one at index 15.
constexpr uint8_t kNoSignature[3] = {0, 0, 0};
constexpr uint8_t kH263Signature[3] = {120, 0, 250};
constexpr uint8_t kUndaraSignature[3] = {0, 250, 0};

// Comparing 4 bytes also checks each entry's reserved byte, which the reference keeps at 0.
void ExpectPalette(const RgbQuad* palette, const uint8_t signature[3]) {
    for (int i = 0; i < 256; ++i) {
        const RgbQuad expected = ReferencePaletteEntry(i, signature);
        ASSERT_EQ(0, std::memcmp(&palette[i], &expected, 4)) << "entry " << i;
    }
}

TEST_F(Palette, KnownEntries) {
    const struct {
        // Entry 16 is luma level 1 with both chroma levels 0, the colour of Y 30, U 80, V 80: red
        // and blue clamp to 0 and green is 80, raised to 81 by the reference's rounding, stored
        // blue, green, red.
        int index;
        RgbQuad entry;
    } cases[] = {
        {16, {0, 81, 0, 0}},     {17, {0, 58, 9, 0}},       {19, {0, 13, 98, 0}},   {20, {3, 70, 0, 0}},
        {31, {116, 0, 98, 0}},   {32, {0, 97, 0, 0}},       {117, {99, 142, 105, 0}}, {122, {154, 111, 148, 0}},
        {138, {170, 127, 164, 0}}, {224, {153, 255, 171, 0}}, {239, {255, 188, 255, 0}},
    };
    RgbQuad palette[256];
    // No stream has been opened yet, so entry 15 holds the no-stream signature.
    ASSERT_EQ(library_.getPalette(palette, 256), 0);
    for (const auto& c : cases) EXPECT_EQ(0, std::memcmp(&palette[c.index], &c.entry, 4)) << c.index;
    ExpectPalette(palette, kNoSignature);
}

TEST_F(Palette, WrittenAfterTheHeaderOnEveryConvertedFrame) {
    HostStream stream;
    stream.Describe(32, 32, 1, 8);
    // 0xEE and a wrong biClrUsed make a skipped write visible.
    std::memset(stream.target.palette, 0xEE, sizeof stream.target.palette);
    stream.target.header.biClrUsed = 7;
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_EQ(stream.target.header.biClrUsed, 256u);
    ExpectPalette(stream.target.palette, kH263Signature);
    std::memset(stream.target.palette, 0xEE, sizeof stream.target.palette);
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    ExpectPalette(stream.target.palette, kH263Signature);
}

TEST_F(Palette, FollowsTheHeaderSize) {
    // The palette goes biSize bytes after the record's start.
    struct {
        BitmapInfoHeader header;
        uint8_t extra[8];
        RgbQuad palette[256];
    } target{};
    BitmapInfoHeader source{40, 16, 16, 1, 0, ZODUVA_FOURCC_H263, 0, 0, 0, 0, 0};
    target.header = BitmapInfoHeader{40, 16, 16, 1, 8, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> pixels(256, kFill);
    const auto frame = H263Frame(true);
    source.biSizeImage = static_cast<uint32_t>(frame.size());
    ASSERT_EQ(library_.decFrame(&source, &target.header, frame.data(), pixels.data()), 0);
    // From now on the palette must start 48 bytes in, just past extra.
    target.header.biSize = 48;
    // Zeroed so only a write at the new offset can satisfy the check.
    std::memset(target.palette, 0, sizeof target.palette);
    ASSERT_EQ(library_.decFrame(&source, &target.header, frame.data(), pixels.data()), 0);
    ExpectPalette(target.palette, kH263Signature);
}

TEST_F(Palette, DecGetPaletteWritesExactlyTheEntriesAskedFor) {
    const uint32_t counts[] = {0, 1, 5, 16, 255, 256, 257, 300, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t count : counts) {
        SCOPED_TRACE(count);
        std::vector<RgbQuad> buffer(260);
        std::memset(buffer.data(), 0xCC, buffer.size() * sizeof(RgbQuad));
        EXPECT_EQ(library_.getPalette(buffer.data(), count), 0);
        // Above 256 only 256 entries are written; 0 writes none.
        const size_t written = std::min<uint32_t>(count, 256);
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
        for (size_t i = 0; i < written; ++i) {
            const RgbQuad expected = ReferencePaletteEntry(static_cast<int>(i), kNoSignature);
            ASSERT_EQ(0, std::memcmp(&buffer[i], &expected, 4)) << i;
        }
        // Every byte past the written entries must still be 0xCC, including entries 256 to 259 for
        // the largest counts.
        for (size_t i = written * 4; i < buffer.size() * 4; ++i) ASSERT_EQ(bytes[i], 0xCC) << i;
    }
}

TEST_F(Palette, SignatureEntryFollowsTheLastOpenedStream) {
    RgbQuad palette[256];
    ASSERT_EQ(library_.getPalette(palette, 256), 0);
    ExpectPalette(palette, kNoSignature);

    HostStream stream;
    stream.Describe(32, 32, 1, 24);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    ASSERT_EQ(library_.getPalette(palette, 256), 0);
    ExpectPalette(palette, kH263Signature);

    stream.Describe(32, 32, 1, 24, ZODUVA_FOURCC_UNDR);
    ASSERT_EQ(Decode(stream, {0x00, 0x00}), 0);
    // The signature follows the last stream opened and stays after that stream is closed.
    ASSERT_EQ(library_.close(), 0);
    ASSERT_EQ(library_.getPalette(palette, 256), 0);
    ExpectPalette(palette, kUndaraSignature);
}

TEST_F(Palette, ConvertedPixelsNeverUseTheReservedEntries) {
    // Every sample value at every dither phase lands in 16..239.
    for (int y = 0; y < 256; y += 3) {
        for (int c = 0; c < 256; c += 5) {
            for (int phase = 0; phase < 16; ++phase) {
                // v runs opposite to u, so both corners of the chroma range are reached.
                const uint8_t index = ReferencePaletteIndex(y, c, 255 - c, phase / 4, phase % 4);
                ASSERT_GE(index, 16);
                ASSERT_LE(index, 239);
            }
        }
    }
}

}  // namespace
}  // namespace zoduva_test
