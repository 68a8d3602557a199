// An independent statement of the output pixel rules, written from the
// formulas rather than the library's tables, for comparing whole output
// buffers byte for byte.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "scripted_control.h"
#include "zoduva/zoduva32.h"
#include "zoduva_constants.h"

namespace zoduva_test {

enum class OutputFormat { Palette8, Rgb555, Rgb565, Rgb24 };

int BytesPerPixel(OutputFormat format);
uint16_t BitCountOf(OutputFormat format);
const char* NameOf(OutputFormat format);

// A YCbCr 4:2:0 picture with planes of the scripted module's strides.
struct Picture {
    static constexpr int32_t kLumaStride = zoduva::kMaxWidth;
    static constexpr int32_t kChromaStride = zoduva::kMaxChromaWidth;

    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> y;  // kMaxHeight rows of kLumaStride
    std::vector<uint8_t> u;  // kMaxChromaHeight rows of kChromaStride
    std::vector<uint8_t> v;

    Picture(int32_t w, int32_t h);
    uint8_t Y(int32_t row, int32_t column) const { return y[kLumaStride * row + column]; }
    uint8_t U(int32_t row, int32_t column) const { return u[kChromaStride * row + column]; }
    uint8_t V(int32_t row, int32_t column) const { return v[kChromaStride * row + column]; }

    static Picture Random(int32_t w, int32_t h, std::mt19937& random);
    // Copies the planes into the scripted module's set (0 = A, 1 = B).
    void ShowIn(ScriptedControl& control, int set) const;
};

struct ReferenceRgb {
    uint8_t red, green, blue;
};

// The colour formula: clip(trunc((Y + term - 128) + 0.5) + 128), with each
// chroma term trunc(coefficient x (C - 128)).
ReferenceRgb ReferenceColourOf(int y, int u, int v);

// The palette index of a pixel at picture row py, column px, from the
// dither rules.
uint8_t ReferencePaletteIndex(int y, int u, int v, int py, int px);

// The 16-bit word of a pixel at picture row py, column px.
uint16_t ReferenceWord(bool rgb565, int y, int u, int v, int py, int px);

// The palette entry i (blue, green, red, 0) with entry 15 = signature.
RgbQuad ReferencePaletteEntry(int i, const uint8_t signature[3]);

// One byte a whole macroblock, raster order: 1 where any Y, Cb or Cr sample
// differs from the previous picture; all 1 without one or after a size
// change. What an exact change map holds.
std::vector<uint8_t> ChangedMacroblocks(const Picture* previous, const Picture& current);

// Applies one conversion to out, which holds what the host's buffer held:
// only macroblocks whose map byte is nonzero are written. mapLength bounds
// the macroblocks visited, as the stream's ChangeMap does.
void ReferenceConvert(OutputFormat format, bool zoom, bool topDown, const Picture& picture,
                      const std::vector<uint8_t>& changeMap, std::vector<uint8_t>& out);

}  // namespace zoduva_test
