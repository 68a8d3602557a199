#include "convert/macroblock_walk.h"

#include <algorithm>
#include <cstddef>

namespace zoduva {
namespace {

// The row tables hold kMaxHeight luma rows: no more than kMaxMbRows
// macroblock rows exist, whatever size a codec reports.
static_assert(kMaxMbRows * kMacroblockSize == ZODUVA_Y_ROWS);

struct MbRowSamples {
    const uint8_t* y[kMacroblockSize];
    const uint8_t* u[kRowPairs];
    const uint8_t* v[kRowPairs];
};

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

// Offset of the output row that picture row py lands in.
std::ptrdiff_t OutputRowOffset(const WalkPlan& plan, int32_t py) {
    const auto rowBytes = static_cast<std::ptrdiff_t>(plan.rowBytes);
    if (plan.order == RowOrder::Forward) return plan.zoom ? 4 * py * rowBytes : py * rowBytes;
    const std::ptrdiff_t height = plan.pictureHeight;
    return plan.zoom ? (2 * height - 1 - 2 * py) * 2 * rowBytes : (height - 1 - py) * rowBytes;
}

// Macroblocks first to first + count of macroblock row p, all marked.
void ConvertRun(const WalkPlan& plan, const MbRowSamples& rows, int32_t p, int32_t first, int32_t count) {
    const std::ptrdiff_t column =
        static_cast<std::ptrdiff_t>(first) * kMacroblockSize * plan.bytesPerPixel * (plan.zoom ? 2 : 1);
    const int32_t groups = count * kRowPairs;
    for (int32_t j = 0; j < kRowPairs; ++j) {
        const int32_t py = kMacroblockSize * p + 2 * j;
        uint8_t* upper = plan.out + OutputRowOffset(plan, py) + column;
        uint8_t* lower = plan.out + OutputRowOffset(plan, py + 1) + column;
        plan.kernel(rows.y[2 * j] + kMacroblockSize * first, rows.y[2 * j + 1] + kMacroblockSize * first,
                    rows.u[j] + kRowPairs * first, rows.v[j] + kRowPairs * first, upper, lower, groups, (2 * j) & 3);
    }
}

}  // namespace

void WalkFrame(const WalkPlan& plan) {
    const PlaneSet* set = plan.planes;
    // A picture without a whole macroblock converts nothing; its geometry
    // (a negative width, say) is not even computed with.
    if (set == nullptr || set->YRows == nullptr || set->URows == nullptr || set->VRows == nullptr ||
        plan.changeMap == nullptr || plan.kernel == nullptr || plan.mbColumns <= 0 || plan.mbRows <= 0) {
        return;
    }
    int32_t mbIndex = 0;
    const int32_t mbRows = std::min({plan.mbRows, kMaxMbRows, plan.sampleRows});
    for (int32_t p = 0; p < mbRows; ++p) WalkMbRow(plan, p, mbIndex);
}

void WalkMbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex) {
    MbRowSamples rows;
    const int32_t rowStart = mbIndex;
    mbIndex += plan.mbColumns;
    if (!GatherRows(*plan.planes, p, rows)) return;
    // The map holds a byte for each macroblock of the size the stream was
    // opened with; a larger geometry converts no more than that.
    const int32_t columns = std::clamp(plan.changeMapLength - rowStart, 0, std::min(plan.mbColumns, plan.sampleColumns));
    if (columns == 0) return;
    const uint8_t* map = plan.changeMap + rowStart;
    for (int32_t q = 0; q < columns;) {
        if (map[q] == 0) {
            ++q;
            continue;
        }
        int32_t end = q + 1;
        while (end < columns && map[end] != 0) ++end;
        ConvertRun(plan, rows, p, q, end - q);
        q = end;
    }
}

}  // namespace zoduva
