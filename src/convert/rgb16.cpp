// 16-bit output, RGB555 and RGB565: one little-endian word per pixel. Each
// component is ClampTable[sum + half a quantisation step], shifted down;
// green also gets a 2x2 checkerboard of plus or minus a quarter step (plus
// on the upper-left and lower-right pixel of a group). The constants go in
// before the clamp, so a sum past the top still gives all ones.
#include "api/decoder_state.h"
#include "convert/colour_tables.h"
#include "convert/output_formats.h"
#include "convert/scratch_conversion.h"

namespace zoduva {
namespace {

// What tells RGB555 and RGB565 apart: green precision and the packing.
struct Rgb555Layout {
    static constexpr int32_t kGreenDiagonal = 6;   // upper-left, lower-right
    static constexpr int32_t kGreenOffDiagonal = 2;
    static constexpr int kGreenShift = 3;
    static uint16_t Pack(uint32_t red5, uint32_t green, uint32_t blue5) {
        return static_cast<uint16_t>(red5 << 10 | green << 5 | blue5);
    }
};

struct Rgb565Layout {
    static constexpr int32_t kGreenDiagonal = 3;
    static constexpr int32_t kGreenOffDiagonal = 1;
    static constexpr int kGreenShift = 2;
    static uint16_t Pack(uint32_t red5, uint32_t green, uint32_t blue5) {
        return static_cast<uint16_t>(red5 << 11 | green << 5 | blue5);
    }
};

constexpr int32_t kHalfStepOfFiveBits = 4;

template <typename Layout>
inline uint16_t Word(int32_t y, int32_t red, int32_t green, int32_t blue, int32_t greenDither) {
    return Layout::Pack(ClampTable[y + red + kHalfStepOfFiveBits] >> 3u,
                        ClampTable[y + green + greenDither] >> static_cast<unsigned>(Layout::kGreenShift),
                        ClampTable[y + blue + kHalfStepOfFiveBits] >> 3u);
}

template <typename Layout>
void AssembleWordRowPair(const MacroblockScratch& scratch, int32_t j, uint16_t* upper, uint16_t* lower) {
    const uint8_t* upperLuma = scratch.y[2 * j];
    const uint8_t* lowerLuma = scratch.y[2 * j + 1];
    for (int32_t k = 0; k < kRowPairs; ++k) {
        const int32_t u = scratch.u[j][k];
        const int32_t v = scratch.v[j][k];
        const int32_t green = CbTable[u].green + CrTable[v].green;
        const int32_t red = CrTable[v].red;
        const int32_t blue = CbTable[u].blue;
        const int32_t left = 2 * k;
        const int32_t right = 2 * k + 1;
        upper[left] = Word<Layout>(upperLuma[left], red, green, blue, Layout::kGreenDiagonal);
        upper[right] = Word<Layout>(upperLuma[right], red, green, blue, Layout::kGreenOffDiagonal);
        lower[left] = Word<Layout>(lowerLuma[left], red, green, blue, Layout::kGreenOffDiagonal);
        lower[right] = Word<Layout>(lowerLuma[right], red, green, blue, Layout::kGreenDiagonal);
    }
}

}  // namespace

void ConvertRgb555Frame(uint8_t* out) {
    if (gDecoderState.TopDownRequested != 0) {
        WalkFrame(out, ConvertRgb555MbRowReversed, RowOrder::Reversed);
    } else {
        WalkFrame(out, ConvertRgb555MbRow, RowOrder::Forward);
    }
}

void ConvertRgb555MbRow(int32_t p) {
    WalkMbRow(p, kRgb16BytesPerPixel, 0,
              ConvertMacroblockViaScratch<uint16_t, AssembleWordRowPair<Rgb555Layout>, RowOrder::Forward>);
}

void ConvertRgb555MbRowReversed(int32_t p) {
    WalkMbRow(p, kRgb16BytesPerPixel, LastRowOfMbRowOffset(),
              ConvertMacroblockViaScratch<uint16_t, AssembleWordRowPair<Rgb555Layout>, RowOrder::Reversed>);
}

void ConvertRgb565Frame(uint8_t* out) { WalkFrame(out, ConvertRgb565MbRow, RowOrder::Forward); }

void ConvertRgb565MbRow(int32_t p) {
    WalkMbRow(p, kRgb16BytesPerPixel, 0,
              ConvertMacroblockViaScratch<uint16_t, AssembleWordRowPair<Rgb565Layout>, RowOrder::Forward>);
}

}  // namespace zoduva
