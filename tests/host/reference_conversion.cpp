/*
 * Computes, apart from the library, the bytes that decoding should leave in the host's buffer.
 * Picture keeps Y, U and V planes at fixed strides, ShowIn copies them into one set of a scripted
 * control, and ReferenceConvert walks the macroblocks a change map marks and writes each pixel at
 * the chosen scale and row order. Pixel bytes come from ReferenceColourOf for 24-bit output, from
 * ReferenceWord for the two 16-bit layouts, and from ReferencePaletteIndex, with ordered dither,
 * for 8-bit output, whose palette ReferencePaletteEntry rebuilds. ChangedMacroblocks derives a
 * change map by comparing two pictures. Callers keep one expected buffer across frames, because
 * unmarked macroblocks keep what earlier frames wrote.
 */
#include "reference_conversion.h"

#include <algorithm>
#include <cstring>

namespace zoduva_test {

using zoduva::kMacroblockSize;
using zoduva::kMaxChromaHeight;
using zoduva::kMaxHeight;

// Planes are sized for the largest picture at fixed strides whatever the size, and every sample
// starts at 128, neutral grey.
Picture::Picture(int32_t w, int32_t h)
    : width(w),
      height(h),
      y(kLumaStride * kMaxHeight, 128),
      u(kChromaStride * kMaxChromaHeight, 128),
      v(kChromaStride * kMaxChromaHeight, 128) {}

// Fills the whole planes, including samples beyond width and height.
Picture Picture::Random(int32_t w, int32_t h, std::mt19937& random) {
    Picture picture(w, h);
    std::uniform_int_distribution<int> sample(0, 255);
    for (auto* plane : {&picture.y, &picture.u, &picture.v}) {
        for (auto& s : *plane) s = static_cast<uint8_t>(sample(random));
    }
    return picture;
}

// Copies whole planes, so each plane of the control's set must hold at least as many bytes.
void Picture::ShowIn(ScriptedControl& control, int set) const {
    std::memcpy(control.y[set], y.data(), y.size());
    std::memcpy(control.u[set], u.data(), u.size());
    std::memcpy(control.v[set], v.data(), v.size());
}

namespace {

int Clip(int value) { return std::clamp(value, 0, 255); }

// Truncating (sum - 128 + 0.5) toward zero leaves values of 128 and above alone but raises lower
// ones by one: 33 gives -94.5, so -94 and then 34.
int ClampedComponent(int sum) { return Clip(static_cast<int>(static_cast<double>(sum - 128) + 0.5) + 128); }

// The product truncates toward zero: 1.402 * 72 = 100.944 gives 100.
int Term(double coefficient, int chroma) { return static_cast<int>(coefficient * (chroma - 128)); }

}  // namespace

// Y 100, U 90, V 200 gives red 100 + 100 = 200, green 100 + 13 - 51 = 62 raised to 63, and blue
// 100 - 67 = 33 raised to 34.
ReferenceRgb ReferenceColourOf(int y, int u, int v) {
    return ReferenceRgb{static_cast<uint8_t>(ClampedComponent(y + Term(1.402, v))),
                        static_cast<uint8_t>(ClampedComponent(y + Term(-0.34414, u) + Term(-0.71414, v))),
                        static_cast<uint8_t>(ClampedComponent(y + Term(1.772, u)))};
}

int BytesPerPixel(OutputFormat format) {
    switch (format) {
        case OutputFormat::Palette8: return 1;
        case OutputFormat::Rgb555:
        case OutputFormat::Rgb565: return 2;
        case OutputFormat::Rgb24: return 3;
    }
    return 0;
}

uint16_t BitCountOf(OutputFormat format) { return static_cast<uint16_t>(8 * BytesPerPixel(format)); }

const char* NameOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Palette8: return "8-bit";
        case OutputFormat::Rgb555: return "RGB555";
        case OutputFormat::Rgb565: return "RGB565";
        case OutputFormat::Rgb24: return "RGB24";
    }
    return "?";
}

namespace {

// Each threshold 0..15 appears once in every 4x4 area, so a level boundary crossed by f thresholds
// lights exactly f of its 16 pixels.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// C's truncating division, spelled out.
int Level(int value, int low, int step, int first, int last) { return std::clamp((value - low) / step + first, first, last); }

}  // namespace

// Luma adds the threshold and chroma twice it; luma levels 1..14 start at 30 in steps of 16 and
// chroma levels 0..3 at 80 in steps of 32, so 16L + 4U + V stays within 16..239.
uint8_t ReferencePaletteIndex(int y, int u, int v, int py, int px) {
    const int m = kBayer[py % 4][px % 4];
    const int n = 2 * m;
    return static_cast<uint8_t>(16 * Level(y + m, 30, 16, 1, 14) + 4 * Level(u + n, 80, 32, 0, 3) +
                                Level(v + n, 80, 32, 0, 3));
}

uint16_t ReferenceWord(bool rgb565, int y, int u, int v, int py, int px) {
    // True at the upper-left and lower-right of each 2x2 group.
    const bool diagonal = (py % 2) == (px % 2);
    // Adding 4 before dropping 3 bits rounds red and blue to 5 bits; only green's offset changes
    // with the diagonal.
    const int red = ClampedComponent(y + Term(1.402, v) + 4) >> 3;
    const int blue = ClampedComponent(y + Term(1.772, u) + 4) >> 3;
    const int greenSum = y + Term(-0.34414, u) + Term(-0.71414, v);
    if (rgb565) {
        const int green = ClampedComponent(greenSum + (diagonal ? 3 : 1)) >> 2;
        return static_cast<uint16_t>(red << 11 | green << 5 | blue);
    }
    const int green = ClampedComponent(greenSum + (diagonal ? 6 : 2)) >> 3;
    return static_cast<uint16_t>(red << 10 | green << 5 | blue);
}

RgbQuad ReferencePaletteEntry(int i, const uint8_t signature[3]) {
    // Entry 15 carries the signature; the rest outside 16..239 are black.
    if (i == 15) return RgbQuad{signature[0], signature[1], signature[2], 0};
    if (i < 16 || i > 239) return RgbQuad{0, 0, 0, 0};
    const int lumaLevel = i >> 4;
    const int cbLevel = (i >> 2) & 3;
    const int crLevel = i & 3;
    // Uses the lowest samples that reach each level at threshold 0; RgbQuad stores blue first.
    const ReferenceRgb c = ReferenceColourOf(30 + 16 * (lumaLevel - 1), 80 + 32 * cbLevel, 80 + 32 * crLevel);
    return RgbQuad{c.blue, c.green, c.red, 0};
}

std::vector<uint8_t> ChangedMacroblocks(const Picture* previous, const Picture& current) {
    constexpr int32_t kChromaSide = kMacroblockSize / 2;
    const int32_t columns = current.width / kMacroblockSize;
    const int32_t rows = current.height / kMacroblockSize;
    // Everything starts marked, which is the answer when there is no previous picture or its size
    // differs; a negative count gives an empty map.
    std::vector<uint8_t> map(static_cast<size_t>(std::max(columns * rows, 0)), 1);
    if (previous == nullptr || previous->width != current.width || previous->height != current.height) return map;
    for (int32_t p = 0; p < rows; ++p) {
        for (int32_t q = 0; q < columns; ++q) {
            bool differs = false;
            for (int32_t r = kMacroblockSize * p; r < kMacroblockSize * (p + 1) && !differs; ++r) {
                for (int32_t c = kMacroblockSize * q; c < kMacroblockSize * (q + 1) && !differs; ++c) {
                    differs = previous->Y(r, c) != current.Y(r, c);
                }
            }
            for (int32_t r = kChromaSide * p; r < kChromaSide * (p + 1) && !differs; ++r) {
                for (int32_t c = kChromaSide * q; c < kChromaSide * (q + 1) && !differs; ++c) {
                    differs = previous->U(r, c) != current.U(r, c) || previous->V(r, c) != current.V(r, c);
                }
            }
            map[static_cast<size_t>(p * columns + q)] = differs ? 1 : 0;
        }
    }
    return map;
}

void ReferenceConvert(OutputFormat format, bool zoom, bool topDown, const Picture& picture,
                      const std::vector<uint8_t>& changeMap, std::vector<uint8_t>& out) {
    const int32_t columns = picture.width / kMacroblockSize;
    const int32_t rows = picture.height / kMacroblockSize;
    const int32_t bytesPerPixel = BytesPerPixel(format);
    const int32_t scale = zoom ? 2 : 1;
    // Only RGB555 output is placed in reversed row order for a top-down request; the other formats
    // keep forward rows.
    const bool reversed = topDown && format == OutputFormat::Rgb555;
    const size_t outRowBytes = static_cast<size_t>(picture.width) * bytesPerPixel * scale;
    const size_t outRows = static_cast<size_t>(picture.height) * scale;
    for (int32_t p = 0; p < rows; ++p) {
        for (int32_t q = 0; q < columns; ++q) {
            const size_t index = static_cast<size_t>(p * columns + q);
            // An index past the end of the map counts as unmarked, and partial edge macroblocks
            // are never visited.
            if (index >= changeMap.size() || changeMap[index] == 0) continue;
            for (int32_t py = kMacroblockSize * p; py < kMacroblockSize * (p + 1); ++py) {
                for (int32_t px = kMacroblockSize * q; px < kMacroblockSize * (q + 1); ++px) {
                    const int y = picture.Y(py, px);
                    const int u = picture.U(py / 2, px / 2);
                    const int v = picture.V(py / 2, px / 2);
                    uint8_t bytes[3];
                    switch (format) {
                        case OutputFormat::Palette8: bytes[0] = ReferencePaletteIndex(y, u, v, py, px); break;
                        case OutputFormat::Rgb555:
                        case OutputFormat::Rgb565: {
                            const uint16_t word = ReferenceWord(format == OutputFormat::Rgb565, y, u, v, py, px);
                            bytes[0] = static_cast<uint8_t>(word & 0xFF);
                            bytes[1] = static_cast<uint8_t>(word >> 8);
                            break;
                        }
                        case OutputFormat::Rgb24: {
                            const ReferenceRgb c = ReferenceColourOf(y, u, v);
                            bytes[0] = c.blue;
                            bytes[1] = c.green;
                            bytes[2] = c.red;
                            break;
                        }
                    }
                    const size_t forwardRow = static_cast<size_t>(py) * scale;
                    // Reversed, plane row py lands at outRows - 1 - py * scale.
                    const size_t row = reversed ? outRows - 1 - forwardRow : forwardRow;
                    for (int32_t copy = 0; copy < scale; ++copy) {
                        // At 2x each pixel is written twice across, while the odd row below stays
                        // as it was.
                        const size_t at = row * outRowBytes + static_cast<size_t>(px * scale + copy) * bytesPerPixel;
                        std::memcpy(&out[at], bytes, static_cast<size_t>(bytesPerPixel));
                    }
                }
            }
        }
    }
}

}  // namespace zoduva_test
