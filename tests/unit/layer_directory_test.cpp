// Layer directories: which layer a level selects, what the layer table
// holds, and every way a directory can be malformed, with frames allocated
// to their exact size so that a read past the end is caught.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/codec_context.h"
#include "codec/layer_directory.h"

namespace zoduva {
namespace {

// Builds count byte, then for each length its 2-byte field and that many
// payload bytes (first byte type, second byte quality index, then filler).
std::vector<uint8_t> Directory(uint8_t countByte, const std::vector<uint32_t>& lengths, uint8_t type = 0x01,
                               uint8_t quality = 0x2A) {
    std::vector<uint8_t> frame{countByte};
    for (uint32_t length : lengths) {
        frame.push_back(static_cast<uint8_t>(length & 0xFF));
        frame.push_back(static_cast<uint8_t>(length >> 8));
        for (uint32_t i = 0; i < length; ++i) frame.push_back(i == 0 ? type : i == 1 ? quality : 0x77);
    }
    return frame;
}

// The frame in a heap block of exactly its size.
struct ExactFrame {
    explicit ExactFrame(const std::vector<uint8_t>& bytes) : size(bytes.size()), data(new uint8_t[bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

struct Selection {
    int16_t dataSize;
    ptrdiff_t offset;
    uint32_t bytes;  // the length SelectLayer reports
};

Selection Select(const std::vector<uint8_t>& bytes, int8_t level, uint32_t frameBytes = UINT32_MAX) {
    ExactFrame frame(bytes);
    gCodecContext.Level = level;
    gCodecContext.FrameData = nullptr;
    const uint32_t selected =
        SelectLayer(frame.data.get(), frameBytes == UINT32_MAX ? static_cast<uint32_t>(frame.size) : frameBytes, level);
    const ptrdiff_t offset = gCodecContext.FrameData ? gCodecContext.FrameData - frame.data.get() : -1;
    return Selection{gCodecContext.DataSize, offset, selected};
}

TEST(LayerDirectory, LevelsSelectLayers) {
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        int8_t level;
        int16_t size;
        ptrdiff_t offset;
    } cases[] = {
        {"one layer, level 1", Directory(3, {5}), 1, 5, 3},
        {"one layer, level 127", Directory(3, {5}), 127, 5, 3},
        {"10,0,20 level 1", Directory(5, {10, 0, 20}), 1, 10, 3},
        {"10,0,20 level 2 copies layer 1", Directory(5, {10, 0, 20}), 2, 10, 3},
        {"10,0,20 level 3", Directory(5, {10, 0, 20}), 3, 20, 17},
        {"10,0,20 level 127", Directory(5, {10, 0, 20}), 127, 20, 17},
        {"10,0 last copies first", Directory(4, {10, 0}), 2, 10, 3},
        {"one-byte layer", Directory(3, {1}, 0x80), 1, 1, 3},
        {"twelve layers, level 5", Directory(14, std::vector<uint32_t>(12, 4)), 5, 4, 3 + 4 * 6},
        {"four layers, level 5", Directory(6, {4, 4, 4, 4}), 5, 4, 3 + 3 * 6},
        // A zero length stands for the entry right before it, not the first.
        {"10,20,0,30 level 3 copies layer 2", Directory(6, {10, 20, 0, 30}), 3, 20, 15},
        {"10,20,0,0 level 4 copies layer 3", Directory(6, {10, 20, 0, 0}), 4, 20, 15},
        {"10,20,0 last copies layer 2", Directory(5, {10, 20, 0}), 3, 20, 15},
        // The last payload a 16-bit offset reaches starts at 65,535.
        {"payload at offset 65535", Directory(4, {65530, 1}), 2, 1, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Selection s = Select(c.frame, c.level);
        EXPECT_EQ(s.dataSize, c.size);
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.bytes, static_cast<uint32_t>(c.size));
    }
}

TEST(LayerDirectory, ALayerOfMoreThan32767BytesReportsItsWholeLength) {
    // DataSize reads the length as signed; the length reported beside it is
    // the payload's, for modules that take long frames.
    const Selection s = Select(Directory(3, {40000}), 1);
    EXPECT_EQ(s.dataSize, static_cast<int16_t>(40000 - 65536));
    EXPECT_EQ(s.offset, 3);
    EXPECT_EQ(s.bytes, 40000u);
}

TEST(LayerDirectory, MalformedOrEmptyDirectoriesSelectNothing) {
    std::vector<uint8_t> bigOffset = Directory(4, {0xFFFF, 0x0001});
    bigOffset.resize(bigOffset.size() + 3);  // room for the second payload's start
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        uint32_t frameBytes;
        int16_t dataSize;
    } cases[] = {
        {"count byte 15", Directory(15, std::vector<uint32_t>(13, 2)), UINT32_MAX, -1},
        {"one layer of length 0", Directory(3, {0}), UINT32_MAX, -1},
        {"zero length before any payload", Directory(4, {0, 5}), UINT32_MAX, -1},
        {"all lengths zero", Directory(5, {0, 0, 0}), UINT32_MAX, -1},
        {"no layers", Directory(2, {5}), UINT32_MAX, 0},
        {"no layers, no length field", {2}, UINT32_MAX, -1},
        {"length field cut short", {3, 5}, UINT32_MAX, -1},
        {"payload past the end", Directory(3, {5}), 7, -1},
        {"second length past the end", Directory(4, {5}), UINT32_MAX, -1},
        {"length claims more than the frame", {3, 0xFF, 0x7F, 0x01}, UINT32_MAX, -1},
        {"payload beyond 16-bit offsets", bigOffset, UINT32_MAX, -1},
        {"payload starting at offset 65536", Directory(4, {65531, 1}), UINT32_MAX, -1},
        {"selected length 0x8000 or more", Directory(3, {0x8000}), UINT32_MAX, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Selection s = Select(c.frame, 1, c.frameBytes);
        EXPECT_EQ(s.dataSize, c.dataSize);
        if (c.dataSize < -1) continue;  // a selected layer with a 16-bit length past 32767
        EXPECT_EQ(s.bytes, 0u);
    }
}

TEST(LayerDirectory, LayerTableContents) {
    auto frame = Directory(5, {10, 0, 20});
    frame[17] = 0x10;  // layer 3's type
    frame[18] = 0x00;
    ExactFrame exact(frame);
    gCodecContext.Level = 7;
    ASSERT_EQ(ParseLayerDirectory(exact.data.get(), static_cast<uint32_t>(exact.size)), 0);
    const CodecContext& c = gCodecContext;
    EXPECT_EQ(c.LayerCount, 3);
    EXPECT_EQ(c.LastEntryLength, 20);
    const int16_t sizes[3] = {10, 10, 20};
    const uint16_t offsets[3] = {3, 3, 17};
    const uint8_t types[3] = {0x01, 0x01, 0x10};
    const uint8_t quality[3] = {19, 19, 30};  // table A[10] = 19, table B[0] = 30
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.LayerSizes[i], sizes[i]);
        EXPECT_EQ(c.LayerOffsets[i], offsets[i]);
        EXPECT_EQ(c.LayerTypes[i], types[i]);
        EXPECT_EQ(c.LayerQuality[i], quality[i]);
    }
    EXPECT_EQ(c.Level, 3) << "((7 - 1) x 3 + 6) / 12 + 1";
}

TEST(LayerDirectory, QualityByType) {
    const struct {
        uint8_t type, qualityByte, quality;
    } cases[] = {{0x01, 0x2A, 19}, {0x00, 0x03, 3}, {0x11, 0xFF, 31}, {0x10, 0x00, 30},
                 {0x20, 0x21, 31}, {0x20, 0x05, 3}, {0x80, 0x05, 127}, {0x42, 0x00, 127}};
    for (const auto& c : cases) {
        ExactFrame exact(Directory(3, {2}, c.type, c.qualityByte));
        ASSERT_EQ(ParseLayerDirectory(exact.data.get(), static_cast<uint32_t>(exact.size)), 0);
        EXPECT_EQ(gCodecContext.LayerQuality[0], c.quality) << int{c.type} << "," << int{c.qualityByte};
    }
    // A one-byte payload has no quality byte to read.
    ExactFrame single(Directory(3, {1}, 0x01));
    ASSERT_EQ(ParseLayerDirectory(single.data.get(), static_cast<uint32_t>(single.size)), 0);
    EXPECT_EQ(gCodecContext.LayerQuality[0], 0);
}

TEST(LayerDirectory, RescaledLevel) {
    const struct {
        int layers;
        int8_t level, rescaled;
    } cases[] = {{12, 1, 1}, {12, 5, 5}, {12, 12, 12}, {12, 127, 12}, {4, 1, 1}, {4, 2, 1}, {4, 3, 2},
                 {4, 5, 2},  {4, 6, 3},  {4, 8, 3},    {4, 9, 4},     {4, 127, 4}, {1, 50, 1}};
    for (const auto& c : cases) {
        ExactFrame exact(Directory(static_cast<uint8_t>(c.layers + 2), std::vector<uint32_t>(static_cast<size_t>(c.layers), 3)));
        gCodecContext.Level = c.level;
        ASSERT_EQ(ParseLayerDirectory(exact.data.get(), static_cast<uint32_t>(exact.size)), 0);
        EXPECT_EQ(gCodecContext.Level, c.rescaled) << c.layers << " layers, level " << int{c.level};
    }
}

}  // namespace
}  // namespace zoduva
