// The macroblock walk driven directly: which macroblocks it converts, and
// the bounds that keep it inside the ChangeMap, the row tables and the
// output buffer whatever geometry it is given.
#include <gtest/gtest.h>

#include <vector>

#include "api/decoder_state.h"
#include "codec/codec_context.h"
#include "convert/conversion_driver.h"
#include "zoduva_constants.h"

namespace zoduva {
namespace {

constexpr uint8_t kUntouched = 0xA5;

// A grey picture of 352 x 288 behind both plane sets, and a map.
class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AllocateStreamBlocks(kMaxMacroblocks));
        luma_.assign(kMaxWidth * kMaxHeight, 128);
        chroma_.assign(kMaxChromaWidth * kMaxChromaHeight, 128);
        for (PlaneSet* set : {gCodecContext.PlaneSetA, gCodecContext.PlaneSetB}) {
            for (int r = 0; r < ZODUVA_Y_ROWS; ++r) set->YRows[r] = luma_.data() + kMaxWidth * r;
            for (int r = 0; r < ZODUVA_CHROMA_ROWS; ++r) {
                set->URows[r] = chroma_.data() + kMaxChromaWidth * r;
                set->VRows[r] = chroma_.data() + kMaxChromaWidth * r;
            }
        }
        gDecoderState.DisplayOff = gDecoderState.PrevDisplayOff = 0;
        // The decoded picture: as large as the tables.
        gCodecContext.Width = static_cast<int16_t>(kMaxWidth);
        gCodecContext.Height = static_cast<int16_t>(kMaxHeight);
    }
    void TearDown() override { ReleaseStreamBlocks(); }

    // Configures 24-bit output of width x height at the given zoom and
    // converts once into a buffer with room to spare.
    std::vector<uint8_t> Convert(int32_t width, int32_t height, int32_t zoom, int32_t mapLength,
                                 const std::vector<uint8_t>& map) {
        gDecoderState.MacroblockCount = mapLength;
        for (size_t i = 0; i < map.size(); ++i) gCodecContext.ChangeMap[i] = map[i];
        gCodecContext.Zoom = zoom;
        target_ = BitmapInfoHeader{40, width * (zoom + 1), height * (zoom + 1), 1, 24, 0, 0, 0, 0, 0, 0};
        ConfigureOutput(&target_, gCodecContext.Zoom, gCodecContext.SignatureColour);
        const size_t bytes = 3u * static_cast<size_t>(target_.biWidth) * static_cast<size_t>(target_.biHeight);
        std::vector<uint8_t> out(bytes + 64, kUntouched);
        ConvertFrame(&target_, out.data(), ConversionRequestOfTheFrame(0));
        return out;
    }

    static size_t Written(const std::vector<uint8_t>& out) {
        size_t n = 0;
        for (uint8_t b : out) n += b != kUntouched;
        return n;
    }

    std::vector<uint8_t> luma_;
    std::vector<uint8_t> chroma_;
    BitmapInfoHeader target_{};
};

TEST_F(Walk, ConvertsOnlyTheMarkedMacroblocks) {
    // 3 x 2 macroblocks, map 0, 1, 0, 1, 0, 0: macroblocks (0, 1) and (1, 0).
    const auto out = Convert(48, 32, 0, 6, {0, 1, 0, 1, 0, 0});
    const size_t rowBytes = 144;
    for (size_t row = 0; row < 32; ++row) {
        for (size_t column = 0; column < 48; ++column) {
            const bool marked = (row < 16 && column >= 16 && column < 32) || (row >= 16 && column < 16);
            EXPECT_EQ(out[row * rowBytes + 3 * column] != kUntouched, marked) << row << "," << column;
        }
    }
    EXPECT_EQ(Written(out), 2u * 16 * 16 * 3);
}

TEST_F(Walk, PicturesWithoutWholeMacroblocksConvertNothing) {
    const struct {
        int32_t width, height, zoom;
    } cases[] = {{8, 8, 0}, {15, 288, 0}, {352, 15, 1}, {0, 0, 0}, {-32, -32, 0}, {-32, 32, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " zoom " << c.zoom);
        std::vector<uint8_t> out(64, kUntouched);
        gDecoderState.MacroblockCount = kMaxMacroblocks;
        gCodecContext.Zoom = c.zoom;
        target_ = BitmapInfoHeader{40, c.width * (c.zoom + 1), c.height * (c.zoom + 1), 1, 24, 0, 0, 0, 0, 0, 0};
        ConfigureOutput(&target_, gCodecContext.Zoom, gCodecContext.SignatureColour);
        ConvertFrame(&target_, out.data(), ConversionRequestOfTheFrame(0));
        EXPECT_EQ(Written(out), 0u);
    }
}

TEST_F(Walk, NeverReadsPastTheChangeMap) {
    // A geometry of 4 x 2 macroblocks over a map of 3 bytes (the stream was
    // opened smaller): only the first three macroblocks can be converted.
    std::vector<uint8_t> map(kMaxMacroblocks, 1);
    const auto out = Convert(64, 32, 0, 3, map);
    EXPECT_EQ(Written(out), 3u * 16 * 16 * 3);
}

TEST_F(Walk, NeverUsesMoreRowsThanTheTablesHold) {
    // A configured height beyond 288 rows stops at the 18th macroblock row.
    std::vector<uint8_t> map(kMaxMacroblocks, 1);
    const auto out = Convert(16, 320, 0, kMaxMacroblocks, map);
    EXPECT_EQ(Written(out), static_cast<size_t>(kMaxMbRows) * 16 * 16 * 3);
}

TEST_F(Walk, ReadsNoSampleOutsideTheDecodedPicture) {
    // The output keeps the geometry of 64 x 48 (a picture that shrank in
    // mid-stream, converted into the old size): only the macroblocks of the
    // 32 x 16 picture the codec delivered are read and converted.
    const struct {
        const char* name;
        int16_t width, height;
        size_t macroblocks;
    } cases[] = {{"smaller", 32, 16, 2}, {"narrower", 16, 48, 3}, {"no whole macroblock", 15, 48, 0}, {"larger", 352, 288, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gCodecContext.Width = c.width;
        gCodecContext.Height = c.height;
        const auto out = Convert(64, 48, 0, 12, std::vector<uint8_t>(12, 1));
        EXPECT_EQ(Written(out), c.macroblocks * 16 * 16 * 3);
    }
}

TEST_F(Walk, SkipsAMacroblockRowWhoseRowsAreMissing) {
    gCodecContext.PlaneSetA->YRows[20] = nullptr;  // in macroblock row 1
    gCodecContext.PlaneSetA->URows[40] = nullptr;  // in macroblock row 5
    std::vector<uint8_t> map(kMaxMacroblocks, 1);
    const auto out = Convert(32, 96, 0, 12, map);
    EXPECT_EQ(Written(out), 4u * 2 * 16 * 16 * 3);
    for (size_t row : {16u, 31u, 80u, 95u}) EXPECT_EQ(out[row * 96], kUntouched) << row;
}

TEST_F(Walk, AMacroblockRowWithMissingRowsStillMovesTheMapIndexPastIt) {
    // 48 x 32: three macroblocks a row. Row 0 has a missing luma row and
    // map bytes 1, 1, 0; row 1 must read its own bytes 0, 0, 1, so only its
    // last macroblock is converted.
    gCodecContext.PlaneSetA->YRows[5] = nullptr;
    const auto out = Convert(48, 32, 0, 6, {1, 1, 0, 0, 0, 1});
    EXPECT_EQ(Written(out), 16u * 16 * 3);
    const size_t rowBytes = 48 * 3;
    EXPECT_NE(out[16 * rowBytes + 2 * 48], kUntouched) << "macroblock (1, 2)";
    EXPECT_EQ(out[16 * rowBytes], kUntouched) << "macroblock (1, 0)";
    EXPECT_EQ(out[16 * rowBytes + 48], kUntouched) << "macroblock (1, 1)";
}

TEST_F(Walk, MarksEverythingWhenTheDisplayComesBackOn) {
    gDecoderState.DisplayOff = 0;
    gDecoderState.PrevDisplayOff = 1;
    const auto out = Convert(48, 32, 1, 6, std::vector<uint8_t>(6, 0));
    EXPECT_EQ(Written(out), 6u * 16 * 16 * 3 * 2);  // even rows, each pixel twice
    for (int i = 0; i < 6; ++i) EXPECT_EQ(gCodecContext.ChangeMap[i], 1);
}

TEST_F(Walk, OtherBitCountsLeaveTheBufferAlone) {
    gDecoderState.MacroblockCount = kMaxMacroblocks;
    std::fill_n(gCodecContext.ChangeMap, kMaxMacroblocks, uint8_t{1});
    gCodecContext.Zoom = 0;
    for (uint16_t bitCount : {uint16_t{0}, uint16_t{1}, uint16_t{4}, uint16_t{15}, uint16_t{32}}) {
        target_ = BitmapInfoHeader{40, 64, 64, 1, bitCount, 0, 0, 0, 0, 0, 7};
        std::vector<uint8_t> out(64 * 64 * 4, kUntouched);
        EXPECT_EQ(ConfigureOutput(&target_, gCodecContext.Zoom, gCodecContext.SignatureColour), 0);
        EXPECT_EQ(target_.biClrImportant, 0u);
        EXPECT_EQ(ConvertFrame(&target_, out.data(), ConversionRequestOfTheFrame(0)), 0);
        EXPECT_EQ(Written(out), 0u) << bitCount;
    }
}

}  // namespace
}  // namespace zoduva
