// The reference kernels: every pixel from the tables, exactly as the
// output formats are defined. The vector kernels must match them byte for
// byte.
#include <cstring>

#include "convert/colour_tables.h"
#include "convert/dither_palette.h"
#include "convert/kernels.h"

namespace zoduva {
namespace {

// What one 2x2 group shares: the chroma contributions of its U and V.
struct GroupTerms {
    int32_t blue, green, red;
};

inline GroupTerms TermsOf(uint8_t u, uint8_t v) {
    return GroupTerms{CbTable[u].blue, CbTable[u].green + CrTable[v].green, CrTable[v].red};
}

// One output pixel at 1x, or twice side by side at 2x.
template <typename Pixel, bool Zoom>
inline void Put(uint8_t* row, int32_t x, const Pixel& pixel) {
    if constexpr (Zoom) {
        std::memcpy(row + 2 * x * sizeof(Pixel), &pixel, sizeof(Pixel));
        std::memcpy(row + (2 * x + 1) * sizeof(Pixel), &pixel, sizeof(Pixel));
    } else {
        std::memcpy(row + x * sizeof(Pixel), &pixel, sizeof(Pixel));
    }
}

// 24-bit: blue, green, red.
struct Bgr {
    uint8_t b, g, r;
};

inline Bgr Rgb24Pixel(int32_t y, const GroupTerms& t) {
    return Bgr{ClampTable[y + t.blue], ClampTable[y + t.green], ClampTable[y + t.red]};
}

template <bool Zoom>
void Rgb24RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                  uint8_t* out1, int32_t groups, int32_t /*ditherRow*/) {
    for (int32_t k = 0; k < groups; ++k) {
        const GroupTerms t = TermsOf(u[k], v[k]);
        for (int32_t i = 0; i < 2; ++i) {
            Put<Bgr, Zoom>(out0, 2 * k + i, Rgb24Pixel(y0[2 * k + i], t));
            Put<Bgr, Zoom>(out1, 2 * k + i, Rgb24Pixel(y1[2 * k + i], t));
        }
    }
}

// 16-bit: each component ClampTable[sum + half a step] shifted down; green
// also gets plus or minus a quarter step in a 2x2 checkerboard (the larger
// constant on the upper-left and lower-right pixel of a group).
template <bool Rgb565>
inline uint16_t Rgb16Pixel(int32_t y, const GroupTerms& t, bool diagonal) {
    constexpr int32_t kHalfStep = 4;
    const int32_t greenDither = Rgb565 ? (diagonal ? 3 : 1) : (diagonal ? 6 : 2);
    const uint32_t red = ClampTable[y + t.red + kHalfStep] >> 3u;
    const uint32_t blue = ClampTable[y + t.blue + kHalfStep] >> 3u;
    const uint32_t green = ClampTable[y + t.green + greenDither] >> (Rgb565 ? 2u : 3u);
    return static_cast<uint16_t>(Rgb565 ? red << 11 | green << 5 | blue : red << 10 | green << 5 | blue);
}

template <bool Rgb565, bool Zoom>
void Rgb16RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                  uint8_t* out1, int32_t groups, int32_t /*ditherRow*/) {
    for (int32_t k = 0; k < groups; ++k) {
        const GroupTerms t = TermsOf(u[k], v[k]);
        Put<uint16_t, Zoom>(out0, 2 * k, Rgb16Pixel<Rgb565>(y0[2 * k], t, true));
        Put<uint16_t, Zoom>(out0, 2 * k + 1, Rgb16Pixel<Rgb565>(y0[2 * k + 1], t, false));
        Put<uint16_t, Zoom>(out1, 2 * k, Rgb16Pixel<Rgb565>(y1[2 * k], t, false));
        Put<uint16_t, Zoom>(out1, 2 * k + 1, Rgb16Pixel<Rgb565>(y1[2 * k + 1], t, true));
    }
}

// 8-bit: palette indices by the ordered dither of each pixel's position.
template <bool Zoom>
void Palette8RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                     uint8_t* out1, int32_t groups, int32_t ditherRow) {
    for (int32_t k = 0; k < groups; ++k) {
        for (int32_t i = 0; i < 2; ++i) {
            const int32_t x = 2 * k + i;
            Put<uint8_t, Zoom>(out0, x, DitheredIndex(y0[x], u[k], v[k], ditherRow, x));
            Put<uint8_t, Zoom>(out1, x, DitheredIndex(y1[x], u[k], v[k], ditherRow + 1, x));
        }
    }
}

}  // namespace

namespace {

constexpr LevelKernels kReferenceKernels{{Palette8RowPair<false>, Palette8RowPair<true>},
                                         {Rgb16RowPair<false, false>, Rgb16RowPair<false, true>},
                                         {Rgb16RowPair<true, false>, Rgb16RowPair<true, true>},
                                         {Rgb24RowPair<false>, Rgb24RowPair<true>}};

}  // namespace

RowPairKernel ReferenceKernel(PixelFormat format, bool zoom) {
    const int z = zoom ? 1 : 0;
    switch (format) {
        case PixelFormat::Palette8: return kReferenceKernels.palette8[z];
        case PixelFormat::Rgb555: return kReferenceKernels.rgb555[z];
        case PixelFormat::Rgb565: return kReferenceKernels.rgb565[z];
        case PixelFormat::Rgb24: return kReferenceKernels.rgb24[z];
    }
    return kReferenceKernels.rgb24[z];
}

void FillReferenceKernels(KernelTable& table) { InstallKernels(table, CpuLevel::C, kReferenceKernels); }

}  // namespace zoduva
