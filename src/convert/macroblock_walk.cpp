#include "convert/macroblock_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "convert/conversion_driver.h"
#include "convert/scratch_conversion.h"

namespace zoduva {

WalkState gWalk{};
MacroblockScratch gMacroblockScratch{};

namespace {

// The row tables hold 288 luma rows: no more macroblock rows exist, whatever
// size a codec reports.
constexpr int32_t kMaxMbRows = ZODUVA_Y_ROWS / kMacroblockSize;

bool GatherRows(const PlaneSet& set, int32_t p, MbRowSamples& rows) {
    for (int32_t i = 0; i < kMacroblockSize; ++i) {
        rows.y[i] = set.YRows[kMacroblockSize * p + i];
        if (rows.y[i] == nullptr) return false;
    }
    for (int32_t j = 0; j < kRowPairs; ++j) {
        rows.u[j] = set.URows[kRowPairs * p + j];
        rows.v[j] = set.VRows[kRowPairs * p + j];
        if (rows.u[j] == nullptr || rows.v[j] == nullptr) return false;
    }
    return true;
}

}  // namespace

void CopyToScratch(const MbRowSamples& rows, int32_t q, MacroblockScratch& scratch) {
    for (int32_t i = 0; i < kMacroblockSize; ++i) {
        std::memcpy(scratch.y[i], rows.y[i] + kMacroblockSize * q, kMacroblockSize);
    }
    for (int32_t j = 0; j < kRowPairs; ++j) {
        std::memcpy(scratch.u[j], rows.u[j] + kRowPairs * q, kRowPairs);
        std::memcpy(scratch.v[j], rows.v[j] + kRowPairs * q, kRowPairs);
    }
}

bool Zoomed() { return gConversionState.Zoom != 0; }

int32_t PlaneRowStep() { return Zoomed() ? 4 * gConversionState.RowBytes : gConversionState.RowBytes; }

int32_t LastRowOfMbRowOffset() {
    const int32_t rowBytes = gConversionState.RowBytes;
    return Zoomed() ? (4 * kMacroblockSize - 2) * rowBytes : (kMacroblockSize - 1) * rowBytes;
}

void WalkFrame(uint8_t* out, void (*convertMbRow)(int32_t p), RowOrder order) {
    const ConversionState& state = gConversionState;
    const PlaneSet* set = state.ActivePlaneSet;
    // A picture without a whole macroblock converts nothing; its geometry
    // (a negative width, say) is not even computed with.
    if (set == nullptr || set->YRows == nullptr || set->URows == nullptr || set->VRows == nullptr ||
        state.ChangeMap == nullptr || state.MbColumns <= 0 || state.MbRows <= 0) {
        return;
    }
    // One macroblock row of output: 16 rows at 1x, 32 rows at 2x.
    const std::ptrdiff_t mbRowStep = static_cast<std::ptrdiff_t>(state.MbRowBytes) * (Zoomed() ? 4 : 1);
    const int32_t mbRows = std::min(state.MbRows, kMaxMbRows);
    gWalk.MbIndex = 0;
    gWalk.RowStart = out;
    if (order == RowOrder::Reversed) {
        gWalk.RowStart = out + static_cast<std::ptrdiff_t>(static_cast<int64_t>(state.PictureHeight) * state.RowBytes * (Zoomed() ? 4 : 1));
    }
    for (int32_t p = 0; p < mbRows; ++p) {
        if (order == RowOrder::Reversed) gWalk.RowStart -= mbRowStep;
        convertMbRow(p);
        if (order == RowOrder::Forward) gWalk.RowStart += mbRowStep;
    }
}

void WalkMbRow(int32_t p, int32_t bytesPerPixel, int32_t firstRowOffset, MacroblockConverter convert) {
    const ConversionState& state = gConversionState;
    MbRowSamples rows;
    if (!GatherRows(*state.ActivePlaneSet, p, rows)) {
        gWalk.MbIndex += std::max(state.MbColumns, 0);
        return;
    }
    const std::ptrdiff_t macroblockStep = static_cast<std::ptrdiff_t>(kMacroblockSize) * bytesPerPixel * (Zoomed() ? 2 : 1);
    uint8_t* macroblockStart = gWalk.RowStart + firstRowOffset;
    for (int32_t q = 0; q < state.MbColumns; ++q) {
        // The map holds a byte for each macroblock of the size the stream
        // was opened with; a larger geometry converts no more than that.
        if (gWalk.MbIndex >= state.ChangeMapLength) return;
        if (state.ChangeMap[gWalk.MbIndex] != 0) convert(rows, q, macroblockStart);
        ++gWalk.MbIndex;
        macroblockStart += macroblockStep;
    }
}

}  // namespace zoduva
