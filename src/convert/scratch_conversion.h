// The conversions that work from a scratch copy of each macroblock (8-bit
// palette, RGB555, RGB565) share everything but the arithmetic of a row
// pair: copy the samples, assemble each pair of output rows in two staging
// rows of 16 pixels, store the pair (widened under 2x), move on two plane
// rows. A format supplies its pixel type and its row-pair assembler.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/macroblock_walk.h"

namespace zoduva {

// 16-bit pixels are stored as the host's words: little-endian.
static_assert(std::endian::native == std::endian::little, "output words are stored little-endian");

extern MacroblockScratch gMacroblockScratch;

// Fills the upper (block row 2j) and lower (block row 2j + 1) staging rows
// of row pair j from the scratch copy.
template <typename Pixel>
using RowPairAssembler = void (*)(const MacroblockScratch& scratch, int32_t j, Pixel* upper, Pixel* lower);

// One staging row to its output row: 16 pixels at 1x; at 2x each pixel
// twice side by side.
template <typename Pixel>
inline void StoreStagingRow(const Pixel (&staging)[kMacroblockSize], uint8_t* row, bool zoom) {
    if (!zoom) {
        std::memcpy(row, staging, sizeof staging);
        return;
    }
    Pixel widened[2 * kMacroblockSize];
    for (int32_t i = 0; i < kMacroblockSize; ++i) widened[2 * i] = widened[2 * i + 1] = staging[i];
    std::memcpy(row, widened, sizeof widened);
}

// Converts one macroblock whose first stored row starts at start. Forward
// order stores the plane rows downward (upper row at P, lower after it);
// reversed order stores them upward from the last row of the macroblock's
// output.
template <typename Pixel, RowPairAssembler<Pixel> Assemble, RowOrder Order>
void ConvertMacroblockViaScratch(const MbRowSamples& rows, int32_t q, uint8_t* start) {
    CopyToScratch(rows, q, gMacroblockScratch);
    const bool zoom = Zoomed();
    const std::ptrdiff_t step = Order == RowOrder::Forward ? PlaneRowStep() : -std::ptrdiff_t{PlaneRowStep()};
    uint8_t* pair = start;
    for (int32_t j = 0; j < kRowPairs; ++j) {
        Pixel upper[kMacroblockSize];
        Pixel lower[kMacroblockSize];
        Assemble(gMacroblockScratch, j, upper, lower);
        StoreStagingRow(upper, pair, zoom);
        StoreStagingRow(lower, pair + step, zoom);
        pair += 2 * step;
    }
}

}  // namespace zoduva
