#include "convert/dither_palette.h"

#include <algorithm>
#include <cstring>

#include "codec/codec_context.h"
#include "convert/colour_tables.h"

namespace zoduva {

int32_t ChromaDitherMatrix[4][4];
uint8_t LumaLevelTable[kLevelTableEntries];
uint8_t CbLevelTable[kLevelTableEntries];
uint8_t CrLevelTable[kLevelTableEntries];
RgbQuad DitherPalette[ZODUVA_PALETTE_ENTRIES];

namespace {

constexpr int32_t kLumaLevels = 14;
constexpr int32_t kChromaLevels = 4;
constexpr int kSignatureEntry = 15;

// Level of a value on a grid from low in steps of step, clipped to
// [first, last]; every division truncates toward zero.
int32_t LevelOf(int32_t value, int32_t low, int32_t step, int32_t first, int32_t last) {
    return std::clamp((value - low) / step + first, first, last);
}

}  // namespace

void BuildDitherPalette(int32_t lumaLow, int32_t lumaHigh, int32_t cbLow, int32_t cbHigh, int32_t crLow,
                        int32_t crHigh) {
    const int32_t lumaStep = (lumaHigh - lumaLow) / (kLumaLevels - 1);
    const int32_t cbStep = (cbHigh - cbLow) / (kChromaLevels - 1);
    const int32_t crStep = (crHigh - crLow) / (kChromaLevels - 1);

    // The chroma dither spans the chroma step as the luma dither spans the
    // luma step: with the fixed grid, twice the Bayer value (0..30).
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            ChromaDitherMatrix[r][c] = (((cbStep + crStep) / 2) * DitherMatrix[r][c]) / lumaStep;
        }
    }
    // Each level table entry stands at its bit position in the index:
    // luma 16..224, Cb 0..12 in steps of 4, Cr 0..3.
    for (int32_t i = 0; i < kLevelTableEntries; ++i) {
        CbLevelTable[i] = static_cast<uint8_t>(4 * LevelOf(i, cbLow, cbStep, 0, kChromaLevels - 1));
        CrLevelTable[i] = static_cast<uint8_t>(LevelOf(i, crLow, crStep, 0, kChromaLevels - 1));
        LumaLevelTable[i] = static_cast<uint8_t>(16 * LevelOf(i, lumaLow, lumaStep, 1, kLumaLevels));
    }
    for (int32_t v = crLow; v <= crHigh; v += crStep) {
        for (int32_t u = cbLow; u <= cbHigh; u += cbStep) {
            for (int32_t y = lumaLow; y <= lumaHigh; y += lumaStep) {
                RgbQuad& entry = DitherPalette[LumaLevelTable[y] + CbLevelTable[u] + CrLevelTable[v]];
                const Rgb colour = ReferenceColour(y, u, v);
                entry.rgbBlue = colour.blue;
                entry.rgbGreen = colour.green;
                entry.rgbRed = colour.red;
            }
        }
    }
    UpdateSignatureEntry();
}

void UpdateSignatureEntry() {
    const uint8_t* signature = gCodecContext.SignatureColour;
    DitherPalette[kSignatureEntry].rgbBlue = signature[0];
    DitherPalette[kSignatureEntry].rgbGreen = signature[1];
    DitherPalette[kSignatureEntry].rgbRed = signature[2];
}

void RebuildDitherPalette() {
    std::memset(DitherPalette, 0, sizeof DitherPalette);
    BuildDitherPalette(kLumaLow, kLumaHigh, kChromaLow, kChromaHigh, kChromaLow, kChromaHigh);
}

}  // namespace zoduva
