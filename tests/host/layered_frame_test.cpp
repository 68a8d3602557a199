// Layered frames through DecFrame: the codec is handed exactly the selected
// layer, and nothing at all for a malformed directory.
#include <vector>

#include "library_host.h"
#include "zoduva_constants.h"

namespace zoduva_test {
namespace {

using zoduva::kDataSizeNoPicture;
using zoduva::kStatusFailed;

class LayeredFrames : public HostTest {
protected:
    // Dereferences the control record of the scripted Undara module, so it is only usable when the
    // loaded stage has that module beside the library.
    ScriptedControl& Codec() { return *undara_.control; }
};

// Layers of the given lengths, payload bytes numbered so each is unique.
std::vector<uint8_t> Layered(const std::vector<uint16_t>& lengths, uint8_t firstType = 0x00) {
    // The count byte is the layer count plus two; each layer then follows as a little-endian
    // 16-bit length and its payload, so {4, 0, 6, 5} puts lengths at offsets 1, 7, 9 and 17.
    std::vector<uint8_t> frame{static_cast<uint8_t>(lengths.size() + 2)};
    uint8_t next = 0x21;
    for (uint16_t length : lengths) {
        frame.push_back(static_cast<uint8_t>(length & 0xFF));
        frame.push_back(static_cast<uint8_t>(length >> 8));
        // Only the first payload byte of a non-empty first layer gets firstType, because every
        // later layer starts at an offset of at least 5; the other bytes count up from 0x21.
        for (uint16_t i = 0; i < length; ++i) frame.push_back(i == 0 && frame.size() < 5 ? firstType : next++);
    }
    return frame;
}

TEST_F(LayeredFrames, TheCodecReceivesExactlyTheSelectedLayer) {
    const auto frame = Layered({4, 0, 6, 5});  // payloads at 3, 3, 11, 19
    const struct {
        int32_t levelByte;
        ptrdiff_t offset;
        int16_t size;
        int8_t storedLevel;
    } cases[] = {{0, 3, 4, 1}, {1, 3, 4, 1}, {2, 11, 6, 2}, {3, 19, 5, 2}, {126, 19, 5, 4}};
    HostStream stream;
    stream.Describe(32, 32, 1, 24, ZODUVA_FOURCC_UNDR);
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levelByte);
        // The source record's biXPelsPerMeter carries the level byte that picks the layer.
        stream.source.biXPelsPerMeter = c.levelByte;
        stream.source.biSizeImage = static_cast<uint32_t>(frame.size());
        ASSERT_EQ(library_.decFrame(&stream.source, &stream.target.header, frame.data(), stream.pixels.data()), 0);
        const ScriptedCall& seen = Codec().calls[call++];
        // The offset is measured against frame.data(), so the codec must be given a pointer into
        // the host's own frame.
        EXPECT_EQ(seen.frame - frame.data(), c.offset);
        EXPECT_EQ(seen.frameData, seen.frame);
        EXPECT_EQ(seen.dataSize, c.size);
        EXPECT_EQ(seen.level, c.storedLevel);
    }
}

TEST_F(LayeredFrames, MalformedDirectoriesNeverReachTheCodec) {
    const std::vector<std::vector<uint8_t>> frames = {
        {15, 1, 0, 0},            // thirteen layers
        {2, 3, 0, 1, 2, 3},       // no layers
        {3, 0, 0},                // a lone zero length
        {4, 0, 0, 2, 0, 1, 1},    // zero length before any payload
        {3, 9, 0, 1, 2},          // payload past the end
        {4, 1, 0, 0x00, 5},       // second length cut short
    };
    HostStream stream;
    stream.Describe(32, 32, 1, 24, ZODUVA_FOURCC_UNDR);
    // A two-byte frame with count byte 0 is decoded as a plain frame, making frameCalls 1 before
    // the malformed frames.
    ASSERT_EQ(Decode(stream, {0x00, 0x00}), 0);
    for (const auto& frame : frames) {
        SCOPED_TRACE(testing::PrintToString(frame));
        EXPECT_EQ(Decode(stream, frame), kStatusFailed);
        // The count stays at 1 after every malformed frame, so a rejected directory never calls
        // the codec.
        EXPECT_EQ(Codec().frameCalls, 1);
    }
}

TEST_F(LayeredFrames, ALayerWithoutAPicture) {
    HostStream stream;
    stream.Describe(32, 32, 1, 24, ZODUVA_FOURCC_UNDR);
    ASSERT_EQ(Decode(stream, {0x00, 0x00}), 0);
    EXPECT_EQ(Decode(stream, {3, 1, 0, 0x80}), 0);
    // Index 1 is the layered frame's call, after the opening plain frame at index 0.
    EXPECT_EQ(Codec().calls[1].dataSize, kDataSizeNoPicture);
    EXPECT_EQ(Codec().calls[1].frame, nullptr);
}

TEST_F(LayeredFrames, CountBytesOutsideTheRangeMeanNoDirectory) {
    HostStream stream;
    stream.Describe(32, 32, 1, 24, ZODUVA_FOURCC_UNDR);
    for (uint8_t first : {uint8_t{0}, uint8_t{1}, uint8_t{16}, uint8_t{255}}) {
        const std::vector<uint8_t> frame{first, 0, 7, 7};
        ASSERT_EQ(Decode(stream, frame), 0);
        // The last call holds the whole four-byte frame, so each of these count bytes is treated
        // as ordinary data.
        EXPECT_EQ(Codec().calls[Codec().frameCalls - 1].dataSize, 4) << int{first};
    }
}

}  // namespace
}  // namespace zoduva_test
