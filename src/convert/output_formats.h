// The output formats: each a frame routine and its macroblock-row routine
// on the shared walk, with the kernels of its pixel format.
#pragma once

#include <cstdint>

#include "convert/macroblock_walk.h"

namespace zoduva {

// 8-bit: dithered palette indices, plane row 0 in the first output row.
void Convert8BitFrame(const WalkPlan& plan);
void Convert8BitMbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex);

// RGB555: forward order, or reversed (plane row 0 in the last row of the
// picture area) when the host passed a negative target height.
void ConvertRgb555Frame(const WalkPlan& plan, bool topDown);
void ConvertRgb555MbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex);
void ConvertRgb555MbRowReversed(const WalkPlan& plan, int32_t p, int32_t& mbIndex);

// RGB565: always forward order.
void ConvertRgb565Frame(const WalkPlan& plan);
void ConvertRgb565MbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex);

// 24-bit: blue, green, red per pixel, plane row 0 in the first output row.
void ConvertRgb24Frame(const WalkPlan& plan);
void ConvertRgb24MbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex);

}  // namespace zoduva
