// The output formats: each a frame routine and its macroblock-row routine
// on the shared walk.
#pragma once

#include <cstdint>

namespace zoduva {

inline constexpr int32_t kPalette8BytesPerPixel = 1;
inline constexpr int32_t kRgb16BytesPerPixel = 2;
inline constexpr int32_t kRgb24BytesPerPixel = 3;

// 8-bit: dithered palette indices, plane row 0 in the first output row.
void Convert8BitFrame(uint8_t* out);
void Convert8BitMbRow(int32_t p);

// RGB555: forward order, or reversed (plane row 0 in the last row of the
// picture area) when the host passed a negative target height.
void ConvertRgb555Frame(uint8_t* out);
void ConvertRgb555MbRow(int32_t p);
void ConvertRgb555MbRowReversed(int32_t p);

// RGB565: always forward order.
void ConvertRgb565Frame(uint8_t* out);
void ConvertRgb565MbRow(int32_t p);

// 24-bit: blue, green, red per pixel, plane row 0 in the first output row.
void ConvertRgb24Frame(uint8_t* out);
void ConvertRgb24MbRow(int32_t p);

}  // namespace zoduva
