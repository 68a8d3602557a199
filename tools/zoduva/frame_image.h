// One converted frame as the host tool reads it out of the library's
// output buffer: the target header says what the pixels are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zoduva/zoduva32.h"

namespace zoduva_tool {

enum class PixelKind { Palette8, Rgb555, Rgb565, Rgb24 };

struct FrameImage {
    int32_t width = 0;
    int32_t height = 0;
    PixelKind kind = PixelKind::Rgb24;
    // Rows from the top of the picture down, packed: width x BytesPerPixel()
    // bytes each, in the library's byte order (palette indices;
    // little-endian 16-bit words; blue, green, red).
    std::vector<uint8_t> rows;
    // The 8-bit palette (blue, green, red, 0), for Palette8.
    std::array<RgbQuad, ZODUVA_PALETTE_ENTRIES> palette{};

    int32_t BytesPerPixel() const;
    const uint8_t* Row(int32_t y) const { return rows.data() + static_cast<size_t>(y) * width * BytesPerPixel(); }
    // Red, green, blue bytes, top row first: what image and video files take.
    std::vector<uint8_t> ToRgb24() const;
    // The same into rows stride bytes apart (another buffer's, such as a
    // frame of FFmpeg's).
    void ToRgb24(uint8_t* target, ptrdiff_t stride) const;
};

// The image centred in width x height: cut to its middle where it is
// larger, on black (zero bytes, which is black in every kind, palette entry
// 0 included) where it is smaller.
FrameImage Centred(const FrameImage& image, int32_t width, int32_t height);

}  // namespace zoduva_tool
