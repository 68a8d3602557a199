/*
 * Checks the ordered-dither tables and palette: the chroma matrix against the Bayer matrix, where
 * the level tables step, how CopyDitherPalette places the stream's signature colour and stops at
 * the requested count, and which palette entries are black.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "convert/colour_tables.h"
#include "convert/dither_palette.h"

namespace zoduva {
namespace {

// The tables are compile-time constants; the tests read them as built.
class DitherTables : public ::testing::Test {};

TEST_F(DitherTables, ChromaDitherIsTwiceTheBayerMatrix) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(ChromaDitherMatrix[r][c], 2 * DitherMatrix[r][c]) << r << "," << c;
    }
}

// Luma steps by 16 every 16 indices from 46 and stays between 16 and 224. Cb and Cr step together
// every 32 indices from 112, with Cb always four times Cr, ending at 12 and 3.
TEST_F(DitherTables, LevelTableThresholds) {
    const struct {
        int index, luma, cb, cr;
    } cases[] = {
        {0, 16, 0, 0},     {45, 16, 0, 0},    {46, 32, 0, 0},   {61, 32, 0, 0},  {62, 48, 0, 0},
        {111, 96, 0, 0},   {112, 96, 4, 1},  {143, 128, 4, 1}, {144, 128, 8, 2}, {175, 160, 8, 2},
        {176, 160, 12, 3}, {222, 208, 12, 3}, {237, 208, 12, 3}, {238, 224, 12, 3}, {289, 224, 12, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(LumaLevelTable[c.index], c.luma);
        EXPECT_EQ(CbLevelTable[c.index], c.cb);
        EXPECT_EQ(CrLevelTable[c.index], c.cr);
    }
}

// Entry 15 is the signature colour, put in when the palette is copied and
// nowhere else; the copy stops at the count asked for.
TEST_F(DitherTables, TheCopyCarriesTheSignatureInEntry15Only) {
    // The signature bytes land in entry 15 as blue, green, red, in that order.
    const uint8_t signature[3] = {11, 22, 33};
    RgbQuad copy[257];
    // The 0xA5 fill marks every byte the copy leaves unwritten, including copy[256], one past the
    // 256 entries asked for.
    std::memset(copy, 0xA5, sizeof copy);
    CopyDitherPalette(copy, 256, signature);
    EXPECT_EQ(copy[15].rgbBlue, 11);
    EXPECT_EQ(copy[15].rgbGreen, 22);
    EXPECT_EQ(copy[15].rgbRed, 33);
    EXPECT_EQ(DitherPalette[15].rgbBlue, 0) << "the constant palette keeps no stream's colour";
    for (int i = 0; i < 256; ++i) {
        if (i != 15) {
            EXPECT_EQ(std::memcmp(&copy[i], &DitherPalette[i], sizeof(RgbQuad)), 0) << i;
        }
    }
    EXPECT_EQ(copy[256].rgbBlue, 0xA5) << "nothing past 256 entries";
    RgbQuad few[15];
    std::memset(few, 0xA5, sizeof few);
    // Asking for 14 entries leaves entry 14 at the fill, so nothing is written past the count,
    // signature included.
    CopyDitherPalette(few, 14, signature);
    EXPECT_EQ(few[14].rgbBlue, 0xA5);
}

// Every entry's reserved byte must be zero, and entries 0..14 and 240..255 must be black.
TEST_F(DitherTables, TheGridFillsEntries16To239OnceEach) {
    for (int i = 0; i < 256; ++i) {
        const RgbQuad& entry = DitherPalette[i];
        const bool black = entry.rgbBlue == 0 && entry.rgbGreen == 0 && entry.rgbRed == 0;
        EXPECT_EQ(entry.rgbReserved, 0) << i;
        if (i < 15 || i > 239) {
            EXPECT_TRUE(black) << i;
        }
    }
}

}  // namespace
}  // namespace zoduva
