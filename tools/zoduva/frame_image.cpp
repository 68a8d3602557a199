#include "frame_image.h"

#include <algorithm>
#include <cstring>

namespace zoduva_tool {

int32_t FrameImage::BytesPerPixel() const {
    switch (kind) {
        case PixelKind::Palette8: return 1;
        case PixelKind::Rgb555:
        case PixelKind::Rgb565: return 2;
        case PixelKind::Rgb24: return 3;
    }
    // Each enumerator returns inside the switch, so this is reached only for a value outside
    // PixelKind.
    return 3;
}

namespace {

// Widens a 5- or 6-bit component to 8 bits, repeating its top bits.
uint8_t Widen5(uint32_t c) { return static_cast<uint8_t>(c << 3 | c >> 2); }
// Repeating the top bits spreads the range over 0 to 255. For example, Widen5(31) = 248 | 7 = 255,
// Widen5(16) = 128 | 4 = 132, and Widen6(63) = 252 | 3 = 255.
uint8_t Widen6(uint32_t c) { return static_cast<uint8_t>(c << 2 | c >> 4); }

}  // namespace

std::vector<uint8_t> FrameImage::ToRgb24() const {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    ToRgb24(rgb.data(), static_cast<ptrdiff_t>(width) * 3);
    return rgb;
}

void FrameImage::ToRgb24(uint8_t* target, ptrdiff_t stride) const {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = Row(y);
        uint8_t* out = target + y * stride;
        for (int32_t x = 0; x < width; ++x, out += 3) {
            switch (kind) {
                case PixelKind::Palette8: {
                    const RgbQuad& entry = palette[row[x]];
                    out[0] = entry.rgbRed;
                    out[1] = entry.rgbGreen;
                    out[2] = entry.rgbBlue;
                    break;
                }
                case PixelKind::Rgb555:
                case PixelKind::Rgb565: {
                    // The two bytes form a little-endian word, low byte first.
                    const uint32_t word = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                    const bool wide = kind == PixelKind::Rgb565;
                    // In RGB565, red sits in bits 11 to 15. In RGB555, red sits in bits 10 to 14,
                    // and bit 15 is ignored.
                    out[0] = Widen5(wide ? word >> 11 & 31 : word >> 10 & 31);
                    out[1] = wide ? Widen6(word >> 5 & 63) : Widen5(word >> 5 & 31);
                    out[2] = Widen5(word & 31);
                    break;
                }
                case PixelKind::Rgb24:
                    // The stored order is blue, green, red, so it is reversed here.
                    out[0] = row[3 * x + 2];
                    out[1] = row[3 * x + 1];
                    out[2] = row[3 * x];
                    break;
            }
        }
    }
}

FrameImage Centred(const FrameImage& image, int32_t width, int32_t height) {
    FrameImage out;
    out.width = width;
    out.height = height;
    out.kind = image.kind;
    out.palette = image.palette;
    const auto bytes = static_cast<size_t>(image.BytesPerPixel());
    // Zero bytes are black in every kind, so any area the copy leaves untouched stays black.
    out.rows.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * bytes, 0);
    // Offsets of the copied area in the source and in the result.
    const int32_t fromX = std::max((image.width - width) / 2, 0), toX = std::max((width - image.width) / 2, 0);
    const int32_t fromY = std::max((image.height - height) / 2, 0), toY = std::max((height - image.height) / 2, 0);
    const int32_t columns = std::min(image.width, width), rows = std::min(image.height, height);
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(out.rows.data() + (static_cast<size_t>(toY + y) * static_cast<size_t>(width) + static_cast<size_t>(toX)) * bytes,
                    image.Row(fromY + y) + static_cast<size_t>(fromX) * bytes, static_cast<size_t>(columns) * bytes);
    }
    return out;
}

}  // namespace zoduva_tool
