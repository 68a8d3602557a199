#include "frame_image.h"

namespace zoduva_tool {

int32_t FrameImage::BytesPerPixel() const {
    switch (kind) {
        case PixelKind::Palette8: return 1;
        case PixelKind::Rgb555:
        case PixelKind::Rgb565: return 2;
        case PixelKind::Rgb24: return 3;
    }
    return 3;
}

namespace {

// Widens a 5- or 6-bit component to 8 bits, repeating its top bits.
uint8_t Widen5(uint32_t c) { return static_cast<uint8_t>(c << 3 | c >> 2); }
uint8_t Widen6(uint32_t c) { return static_cast<uint8_t>(c << 2 | c >> 4); }

}  // namespace

std::vector<uint8_t> FrameImage::ToRgb24() const {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint8_t* out = rgb.data();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = Row(y);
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
                    const uint32_t word = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                    const bool wide = kind == PixelKind::Rgb565;
                    out[0] = Widen5(wide ? word >> 11 & 31 : word >> 10 & 31);
                    out[1] = wide ? Widen6(word >> 5 & 63) : Widen5(word >> 5 & 31);
                    out[2] = Widen5(word & 31);
                    break;
                }
                case PixelKind::Rgb24:
                    out[0] = row[3 * x + 2];
                    out[1] = row[3 * x + 1];
                    out[2] = row[3 * x];
                    break;
            }
        }
    }
    return rgb;
}

}  // namespace zoduva_tool
