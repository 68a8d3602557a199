// The macroblock walk shared by every output format. The walk decides which
// macroblocks are converted and where their pixels land; a kernel converts
// the row pairs of each run of consecutive marked macroblocks, given sample
// and output row pointers (convert/kernels.h).
//
// Placement: the luma sample at picture row py, column px lands in output
// row py, pixel px at 1x; at 2x in output row 2py, pixels 2px and 2px + 1,
// the odd output rows keeping what the host's buffer held. In reversed
// order (bottom-up RGB555) picture row py lands in output row H - 1 - py,
// at 2x in 2H - 1 - 2py.
#pragma once

#include <cstdint>

#include "convert/kernels.h"
#include "zoduva/codec_module.h"
#include "zoduva_constants.h"

namespace zoduva {

inline constexpr int32_t kRowPairs = kMacroblockSize / 2;

enum class RowOrder : uint8_t {
    Forward,   // plane row 0 in the first output row
    Reversed,  // plane row 0 in the last row of the picture area
};

// Everything one frame's conversion needs, gathered by the driver.
struct WalkPlan {
    const PlaneSet* planes = nullptr;
    const uint8_t* changeMap = nullptr;
    int32_t changeMapLength = 0;  // the walk visits no macroblock past it
    int32_t mbColumns = 0;
    int32_t mbRows = 0;
    // The whole macroblocks of the picture the codec delivered: the walk
    // reads no sample outside it, even when the output geometry (kept from
    // before a change of picture size) is larger.
    int32_t sampleColumns = kMaxMbColumns;
    int32_t sampleRows = kMaxMbRows;
    int32_t pictureHeight = 0;
    int32_t rowBytes = 0;  // one output row at 1x
    int32_t bytesPerPixel = 0;
    bool zoom = false;
    RowOrder order = RowOrder::Forward;
    RowPairKernel kernel = nullptr;
    uint8_t* out = nullptr;
};

// Frame level: every macroblock row, MbIndex running over the ChangeMap
// from 0 and never reset between rows.
void WalkFrame(const WalkPlan& plan);

// Row level for macroblock row p: hands each run of consecutive marked
// macroblocks to the kernel, row pair by row pair. A macroblock row whose
// plane rows are missing (a null row pointer) converts nothing. Advances
// mbIndex past the row's macroblocks, converted or not.
void WalkMbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex);

}  // namespace zoduva
