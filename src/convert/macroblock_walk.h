// The macroblock walk shared by every output format. The walk decides which
// macroblocks are converted and where their pixels land; a format supplies
// only a converter for one macroblock, given its samples and its first
// output byte.
//
// Placement: the luma sample at picture row py, column px lands in output
// row py, pixel px at 1x; at 2x in output row 2py, pixels 2px and 2px + 1,
// the odd output rows keeping what the host's buffer held.
#pragma once

#include <cstdint>

namespace zoduva {

inline constexpr int32_t kMacroblockSize = 16;
inline constexpr int32_t kRowPairs = 8;

// The sample rows of one macroblock row (16 luma rows, 8 rows of each
// chroma plane), gathered once per macroblock row from the plane tables.
// Macroblock column q starts at byte 16q of a luma row, 8q of a chroma row.
struct MbRowSamples {
    const uint8_t* y[kMacroblockSize];
    const uint8_t* u[kRowPairs];
    const uint8_t* v[kRowPairs];
};

// The contiguous copy of one macroblock's samples that the 8-bit and
// 16-bit conversions work from.
struct MacroblockScratch {
    uint8_t y[kMacroblockSize][kMacroblockSize];
    uint8_t u[kRowPairs][kRowPairs];
    uint8_t v[kRowPairs][kRowPairs];
};

void CopyToScratch(const MbRowSamples& rows, int32_t q, MacroblockScratch& scratch);

// Walk state of the frame being converted.
struct WalkState {
    int32_t MbIndex;     // running ChangeMap index, never reset between rows
    uint8_t* RowStart;   // first output byte of the current macroblock row
};

extern WalkState gWalk;

enum class RowOrder : uint8_t {
    Forward,   // plane row 0 in the first output row
    Reversed,  // plane row 0 in the last row of the picture area
};

// Frame level: MbIndex = 0, then convertMbRow(p) for every macroblock row
// p, moving the row start by one macroblock row of output before (reversed)
// or after (forward) each.
void WalkFrame(uint8_t* out, void (*convertMbRow)(int32_t p), RowOrder order);

using MacroblockConverter = void (*)(const MbRowSamples& rows, int32_t q, uint8_t* macroblockStart);

// Row level for macroblock row p: every macroblock whose ChangeMap byte is
// nonzero is converted at RowStart + firstRowOffset + q x (16 or 32) x
// bytesPerPixel. A macroblock row whose plane rows are missing (a null row
// pointer) converts nothing.
void WalkMbRow(int32_t p, int32_t bytesPerPixel, int32_t firstRowOffset, MacroblockConverter convert);

// Output bytes between the rows of two consecutive plane rows: RowBytes at
// 1x; at 2x four rows of RowBytes (an output row is 2 x RowBytes long and
// every second one is skipped).
int32_t PlaneRowStep();

bool Zoomed();

// From a macroblock row's first output byte to the first byte of its last
// output row (15 rows down at 1x, 31 at 2x): where reversed order starts.
int32_t LastRowOfMbRowOffset();

}  // namespace zoduva
