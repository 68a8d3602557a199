/*
 * Maps a configured bit count to one of four fixed output formats, returning pointers to
 * file-level constants that stay valid for the whole program.
 */
#include "convert/output_formats.h"

namespace zoduva {
namespace {

constexpr OutputFormat kPalette8{PixelFormat::Palette8, false};
constexpr OutputFormat kRgb555{PixelFormat::Rgb555, true};
constexpr OutputFormat kRgb565{PixelFormat::Rgb565, false};
constexpr OutputFormat kRgb24{PixelFormat::Rgb24, false};

}  // namespace

const OutputFormat* FormatOf(int32_t bitCount, bool rgb565) {
    switch (bitCount) {
        case 8: return &kPalette8;
        // Only bit count 16 reads the flag; 8 and 24 ignore it.
        case 16: return rgb565 ? &kRgb565 : &kRgb555;
        case 24: return &kRgb24;
        default: return nullptr;
    }
}

}  // namespace zoduva
