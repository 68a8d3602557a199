// 8-bit output: an index into the dither palette per pixel, with a 4x4
// ordered dither on luma and both chroma components at every pixel.
#include "convert/dither_palette.h"
#include "convert/output_formats.h"
#include "convert/scratch_conversion.h"

namespace zoduva {
namespace {

// Macroblocks start at multiples of 16, so a pixel's position in its block
// has the dither phase of its position in the picture.
void AssemblePaletteRowPair(const MacroblockScratch& scratch, int32_t j, uint8_t* upper, uint8_t* lower) {
    const int32_t upperRow = 2 * j;
    const int32_t lowerRow = 2 * j + 1;
    for (int32_t k = 0; k < kRowPairs; ++k) {
        const int32_t u = scratch.u[j][k];
        const int32_t v = scratch.v[j][k];
        const int32_t left = 2 * k;
        const int32_t right = 2 * k + 1;
        upper[left] = DitheredIndex(scratch.y[upperRow][left], u, v, upperRow, left);
        upper[right] = DitheredIndex(scratch.y[upperRow][right], u, v, upperRow, right);
        lower[left] = DitheredIndex(scratch.y[lowerRow][left], u, v, lowerRow, left);
        lower[right] = DitheredIndex(scratch.y[lowerRow][right], u, v, lowerRow, right);
    }
}

}  // namespace

void Convert8BitFrame(uint8_t* out) { WalkFrame(out, Convert8BitMbRow, RowOrder::Forward); }

void Convert8BitMbRow(int32_t p) {
    WalkMbRow(p, kPalette8BytesPerPixel, 0,
              ConvertMacroblockViaScratch<uint8_t, AssemblePaletteRowPair, RowOrder::Forward>);
}

}  // namespace zoduva
