// 24-bit output: three bytes a pixel, blue at the lowest address (the
// Windows 24-bit DIB layout), rows packed without padding. The samples are
// read in place through the plane tables; no scratch copy is needed.
#include <cstddef>
#include <cstring>

#include "convert/colour_tables.h"
#include "convert/conversion_driver.h"
#include "convert/macroblock_walk.h"
#include "convert/output_formats.h"

namespace zoduva {
namespace {

// Writes the two pixels of one group on one output row: at 1x six bytes
// (B G R B G R), at 2x twelve (each pixel twice).
inline void StoreGroupPair(uint8_t* row, int32_t k, bool zoom, const uint8_t* luma, int32_t blue,
                           int32_t green, int32_t red) {
    uint8_t left[3] = {ClampTable[luma[0] + blue], ClampTable[luma[0] + green], ClampTable[luma[0] + red]};
    uint8_t right[3] = {ClampTable[luma[1] + blue], ClampTable[luma[1] + green], ClampTable[luma[1] + red]};
    if (!zoom) {
        uint8_t bytes[6] = {left[0], left[1], left[2], right[0], right[1], right[2]};
        std::memcpy(row + 6 * k, bytes, sizeof bytes);
        return;
    }
    uint8_t bytes[12] = {left[0],  left[1],  left[2],  left[0],  left[1],  left[2],
                         right[0], right[1], right[2], right[0], right[1], right[2]};
    std::memcpy(row + 12 * k, bytes, sizeof bytes);
}

void ConvertRgb24Macroblock(const MbRowSamples& rows, int32_t q, uint8_t* macroblockStart) {
    const bool zoom = Zoomed();
    const int32_t step = PlaneRowStep();
    for (int32_t j = 0; j < kRowPairs; ++j) {
        const uint8_t* u = rows.u[j] + kRowPairs * q;
        const uint8_t* v = rows.v[j] + kRowPairs * q;
        const uint8_t* upperLuma = rows.y[2 * j] + kMacroblockSize * q;
        const uint8_t* lowerLuma = rows.y[2 * j + 1] + kMacroblockSize * q;
        uint8_t* upper = macroblockStart + static_cast<std::ptrdiff_t>(2 * j) * step;
        uint8_t* lower = upper + step;
        for (int32_t k = 0; k < kRowPairs; ++k) {
            const int32_t blue = CbTable[u[k]].blue;
            const int32_t green = CbTable[u[k]].green + CrTable[v[k]].green;
            const int32_t red = CrTable[v[k]].red;
            StoreGroupPair(upper, k, zoom, upperLuma + 2 * k, blue, green, red);
            StoreGroupPair(lower, k, zoom, lowerLuma + 2 * k, blue, green, red);
        }
    }
}

}  // namespace

void ConvertRgb24Frame(uint8_t* out) { WalkFrame(out, ConvertRgb24MbRow, RowOrder::Forward); }

void ConvertRgb24MbRow(int32_t p) { WalkMbRow(p, kRgb24BytesPerPixel, 0, ConvertRgb24Macroblock); }

}  // namespace zoduva
