// The fixed palette of 8-bit output and the ordered dither that maps a
// sample triple onto it. Entries 16 to 239 are a grid of 14 luma by 4 Cb by
// 4 Cr levels (index = 16 x luma level + 4 x Cb level + Cr level); entry 15
// is the codec's signature colour; every other entry is black.
#pragma once

#include <cstdint>

#include "convert/colour_tables.h"
#include "zoduva/zoduva32.h"

namespace zoduva {

// The grid every caller builds: luma 30..238 (step 16), Cb and Cr 80..176
// (step 32).
inline constexpr int32_t kLumaLow = 30;
inline constexpr int32_t kLumaHigh = 238;
inline constexpr int32_t kChromaLow = 80;
inline constexpr int32_t kChromaHigh = 176;

// A sample plus the largest dither offset (luma 15, chroma 30) stays below
// this many entries.
inline constexpr int32_t kLevelTableEntries = 290;

// The standard 4x4 Bayer matrix, [row mod 4][column mod 4].
inline constexpr int32_t DitherMatrix[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};

struct DitherTableSet {
    int32_t chromaDither[4][4];
    uint8_t luma[kLevelTableEntries];
    uint8_t cb[kLevelTableEntries];
    uint8_t cr[kLevelTableEntries];
    // Entry 15, the codec's signature colour, is black here: it is put in
    // when the palette is copied.
    RgbQuad palette[ZODUVA_PALETTE_ENTRIES];
};

namespace dither_detail {

inline constexpr int32_t kLumaLevels = 14;
inline constexpr int32_t kChromaLevels = 4;

// Level of a value on a grid from low in steps of step, clipped to
// [first, last]; every division truncates toward zero.
constexpr int32_t LevelOf(int32_t value, int32_t low, int32_t step, int32_t first, int32_t last) {
    const int32_t level = (value - low) / step + first;
    return level < first ? first : (level > last ? last : level);
}

}  // namespace dither_detail

// The chroma dither matrix, the level tables for the given grid bounds and
// palette entries 16..239 (from the colour tables); every other entry black.
constexpr DitherTableSet BuildDitherPalette(int32_t lumaLow, int32_t lumaHigh, int32_t cbLow, int32_t cbHigh,
                                            int32_t crLow, int32_t crHigh) {
    using dither_detail::kChromaLevels;
    using dither_detail::kLumaLevels;
    using dither_detail::LevelOf;
    DitherTableSet tables{};
    const int32_t lumaStep = (lumaHigh - lumaLow) / (kLumaLevels - 1);
    const int32_t cbStep = (cbHigh - cbLow) / (kChromaLevels - 1);
    const int32_t crStep = (crHigh - crLow) / (kChromaLevels - 1);
    // The chroma dither spans the chroma step as the luma dither spans the
    // luma step: with the fixed grid, twice the Bayer value (0..30).
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) tables.chromaDither[r][c] = (((cbStep + crStep) / 2) * DitherMatrix[r][c]) / lumaStep;
    }
    // Each level table entry stands at its bit position in the index:
    // luma 16..224, Cb 0..12 in steps of 4, Cr 0..3.
    for (int32_t i = 0; i < kLevelTableEntries; ++i) {
        tables.cb[i] = static_cast<uint8_t>(4 * LevelOf(i, cbLow, cbStep, 0, kChromaLevels - 1));
        tables.cr[i] = static_cast<uint8_t>(LevelOf(i, crLow, crStep, 0, kChromaLevels - 1));
        tables.luma[i] = static_cast<uint8_t>(16 * LevelOf(i, lumaLow, lumaStep, 1, kLumaLevels));
    }
    for (int32_t v = crLow; v <= crHigh; v += crStep) {
        for (int32_t u = cbLow; u <= cbHigh; u += cbStep) {
            for (int32_t y = lumaLow; y <= lumaHigh; y += lumaStep) {
                RgbQuad& entry = tables.palette[tables.luma[y] + tables.cb[u] + tables.cr[v]];
                const Rgb colour = ReferenceColour(y, u, v);
                entry.rgbBlue = colour.blue;
                entry.rgbGreen = colour.green;
                entry.rgbRed = colour.red;
            }
        }
    }
    return tables;
}

inline constexpr DitherTableSet kDitherTables =
    BuildDitherPalette(kLumaLow, kLumaHigh, kChromaLow, kChromaHigh, kChromaLow, kChromaHigh);

inline constexpr const auto& ChromaDitherMatrix = kDitherTables.chromaDither;
inline constexpr const auto& LumaLevelTable = kDitherTables.luma;
inline constexpr const auto& CbLevelTable = kDitherTables.cb;
inline constexpr const auto& CrLevelTable = kDitherTables.cr;
inline constexpr const auto& DitherPalette = kDitherTables.palette;

// The palette entry that shows the codec's signature colour.
inline constexpr int kSignatureEntry = 15;

// The first entries (up to 256) of the palette into destination, entry 15
// the signature colour (blue, green, red).
void CopyDitherPalette(RgbQuad* destination, uint32_t entries, const uint8_t* signature);

// The palette index of one pixel: sample values plus the dither offsets of
// the pixel's position (row and column mod 4).
inline uint8_t DitheredIndex(int32_t y, int32_t u, int32_t v, int32_t row, int32_t column) {
    const int32_t m = DitherMatrix[row & 3][column & 3];
    const int32_t n = ChromaDitherMatrix[row & 3][column & 3];
    return static_cast<uint8_t>(LumaLevelTable[y + m] + CbLevelTable[u + n] + CrLevelTable[v + n]);
}

}  // namespace zoduva
