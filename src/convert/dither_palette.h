// The fixed palette of 8-bit output and the ordered dither that maps a
// sample triple onto it. Entries 16 to 239 are a grid of 14 luma by 4 Cb by
// 4 Cr levels (index = 16 x luma level + 4 x Cb level + Cr level); entry 15
// is the codec's signature colour; every other entry is black.
#pragma once

#include <cstdint>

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

extern int32_t ChromaDitherMatrix[4][4];
extern uint8_t LumaLevelTable[kLevelTableEntries];
extern uint8_t CbLevelTable[kLevelTableEntries];
extern uint8_t CrLevelTable[kLevelTableEntries];
extern RgbQuad DitherPalette[ZODUVA_PALETTE_ENTRIES];

// Computes ChromaDitherMatrix and the level tables for the given grid
// bounds, and writes palette entries 16..239 (from the colour tables, which
// must be built) and entry 15 (the codec context's SignatureColour). Writes
// no other entry: callers clear the palette first.
void BuildDitherPalette(int32_t lumaLow, int32_t lumaHigh, int32_t cbLow, int32_t cbHigh, int32_t crLow,
                        int32_t crHigh);

// Clears DitherPalette and builds it on the fixed grid.
void RebuildDitherPalette();

// Entry 15 from the codec context's SignatureColour: the one entry that
// changes from stream to stream.
void UpdateSignatureEntry();

// The palette index of one pixel: sample values plus the dither offsets of
// the pixel's position (row and column mod 4).
inline uint8_t DitheredIndex(int32_t y, int32_t u, int32_t v, int32_t row, int32_t column) {
    const int32_t m = DitherMatrix[row & 3][column & 3];
    const int32_t n = ChromaDitherMatrix[row & 3][column & 3];
    return static_cast<uint8_t>(LumaLevelTable[y + m] + CbLevelTable[u + n] + CrLevelTable[v + n]);
}

}  // namespace zoduva
