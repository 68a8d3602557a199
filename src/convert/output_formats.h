// The output formats: each a frame routine and its macroblock-row routine
// on the shared walk.
#pragma once

#include <cstdint>

namespace zoduva {

inline constexpr int32_t kRgb24BytesPerPixel = 3;

// 24-bit: blue, green, red per pixel, plane row 0 in the first output row.
void ConvertRgb24Frame(uint8_t* out);
void ConvertRgb24MbRow(int32_t p);

}  // namespace zoduva
