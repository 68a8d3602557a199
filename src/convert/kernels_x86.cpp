// The vector kernels for x86, each byte-identical to its reference twin in
// kernels_c.cpp. They compute what the tables hold instead of looking it up,
// by exact integer forms that the kernel tests prove equal to the tables
// over every entry:
//
//   chroma term  trunc(c x d), d = sample - 128 in -128..127: floor(c x d)
//                by a signed high product, w x d + mulhi_s16(d, K), plus 1
//                for a negative d (no product but 0 is a whole number), with
//                w and K for 1.402, 1.772, 0.34414 and 0.71414 below; the
//                green terms are negated;
//   ClampTable   clamp(s + (s < 128 ? 1 : 0), 0, 255) for every index s;
//   level tables luma 16 x clamp((i - 14) >> 4, 1, 14), Cb 4 x clamp((i - 80)
//                >> 5, 0, 3), Cr clamp((i - 80) >> 5, 0, 3).
//
// Sums stay in 16-bit lanes: every one lies within -300..499. Functions
// carry their instruction set as a target attribute, so the library builds
// for plain i686 and chooses at run time.
#include "convert/kernels.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "convert/dither_palette.h"

namespace zoduva {
namespace {

#define ZODUVA_SSE2 __attribute__((target("sse2")))

// The groups after a kernel's last whole vector step, by the reference
// twin: every kernel takes any group count and reads and writes nothing
// past its rows.
inline void FinishWithTwin(PixelFormat format, bool zoom, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                           const uint8_t* v, uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    if (groups > 0) ReferenceKernel(format, zoom)(y0, y1, u, v, out0, out1, groups, ditherRow);
}

// floor(c x d) = w x d + (d x K >> 16) for every d in -128..127, with the
// signed multipliers K (kernels_test proves it against the tables):
//   1.402   = 1 + 26345 / 65536       red
//   1.772   = 2 - 14942 / 65536       blue
//   0.34414 = 22554 / 65536           green from Cb
//   0.71414 = 1 - 18734 / 65536       green from Cr
constexpr int16_t kRedK = 26345;
constexpr int16_t kBlueK = -14942;
constexpr int16_t kGreenCbK = 22554;
constexpr int16_t kGreenCrK = -18734;

// The chroma terms of 8 groups, one group a 16-bit lane.
struct Terms {
    __m128i blue, green, red;
};

ZODUVA_SSE2 inline Terms TermsOf(const uint8_t* u, const uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), centre);
    const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), centre);
    // -1 where d is negative: subtracting it turns floor into trunc.
    const __m128i signU = _mm_srai_epi16(du, 15), signV = _mm_srai_epi16(dv, 15);
    Terms t;
    t.blue = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(du, du), _mm_mulhi_epi16(du, _mm_set1_epi16(kBlueK))), signU);
    t.red = _mm_sub_epi16(_mm_add_epi16(dv, _mm_mulhi_epi16(dv, _mm_set1_epi16(kRedK))), signV);
    const __m128i greenCb = _mm_sub_epi16(_mm_mulhi_epi16(du, _mm_set1_epi16(kGreenCbK)), signU);
    const __m128i greenCr = _mm_sub_epi16(_mm_add_epi16(dv, _mm_mulhi_epi16(dv, _mm_set1_epi16(kGreenCrK))), signV);
    t.green = _mm_sub_epi16(zero, _mm_add_epi16(greenCb, greenCr));
    return t;
}

// A group's term for each of its two pixels: groups 0..3 (pixels 0..7) and
// groups 4..7 (pixels 8..15).
ZODUVA_SSE2 inline __m128i PixelsLow(__m128i term) { return _mm_unpacklo_epi16(term, term); }
ZODUVA_SSE2 inline __m128i PixelsHigh(__m128i term) { return _mm_unpackhi_epi16(term, term); }

// ClampTable[s] for 16-bit sums: entries 0..127 hold s + 1.
ZODUVA_SSE2 inline __m128i Clamped(__m128i sum) {
    const __m128i raised = _mm_sub_epi16(sum, _mm_cmplt_epi16(sum, _mm_set1_epi16(128)));
    return _mm_min_epi16(_mm_max_epi16(raised, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// 16 luma samples as two vectors of 16-bit lanes (pixels 0..7, 8..15).
struct Luma {
    __m128i low, high;
};

ZODUVA_SSE2 inline Luma LoadLuma(const uint8_t* y) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    return Luma{_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), _mm_unpackhi_epi8(bytes, _mm_setzero_si128())};
}

// ClampTable[s] before the pack to bytes, which saturates to 0..255 itself.
ZODUVA_SSE2 inline __m128i Raised(__m128i sum) {
    return _mm_sub_epi16(sum, _mm_cmplt_epi16(sum, _mm_set1_epi16(128)));
}

// A component's chroma term for each pixel, worked out once for both rows.
struct PixelTerms {
    __m128i low, high;
};

ZODUVA_SSE2 inline PixelTerms ForPixels(__m128i term) { return PixelTerms{PixelsLow(term), PixelsHigh(term)}; }

// One component of 16 pixels as bytes.
ZODUVA_SSE2 inline __m128i Component(const Luma& y, const PixelTerms& term) {
    return _mm_packus_epi16(Raised(_mm_add_epi16(y.low, term.low)), Raised(_mm_add_epi16(y.high, term.high)));
}

// ---- 24-bit ----

// Four pixels as B G R 0 in 32-bit lanes, packed to 12 bytes at the bottom.
ZODUVA_SSE2 inline __m128i PackThreeBytePixels(__m128i pixels) {
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
    // Each 64-bit lane: pixel 0 in bytes 0..2, pixel 1 in bytes 3..5.
    const __m128i lanes = _mm_or_si128(_mm_and_si128(pixels, first), _mm_srli_epi64(_mm_and_si128(pixels, second), 8));
    const __m128i low = _mm_set_epi32(0, 0, 0x0000FFFF, static_cast<int>(0xFFFFFFFFu));
    return _mm_or_si128(_mm_and_si128(lanes, low), _mm_andnot_si128(low, _mm_srli_si128(lanes, 2)));
}

// 12-byte pieces in order: every piece but the last as a 16-byte store (the
// next piece overwrites the 4 extra bytes), the last as exactly 12 bytes.
ZODUVA_SSE2 inline void StorePieces(uint8_t* out, const __m128i* pieces, int count) {
    for (int i = 0; i + 1 < count; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * i), pieces[i]);
    uint8_t* last = out + 12 * (count - 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(last), pieces[count - 1]);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(pieces[count - 1], 8));
    std::memcpy(last + 8, &tail, 4);
}

template <bool Zoom>
ZODUVA_SSE2 inline void StoreBgr(uint8_t* out, __m128i blue, __m128i green, __m128i red) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bgLow = _mm_unpacklo_epi8(blue, green), bgHigh = _mm_unpackhi_epi8(blue, green);
    const __m128i rLow = _mm_unpacklo_epi8(red, zero), rHigh = _mm_unpackhi_epi8(red, zero);
    const __m128i quads[4] = {_mm_unpacklo_epi16(bgLow, rLow), _mm_unpackhi_epi16(bgLow, rLow),
                              _mm_unpacklo_epi16(bgHigh, rHigh), _mm_unpackhi_epi16(bgHigh, rHigh)};
    if constexpr (Zoom) {
        __m128i pieces[8];
        for (int i = 0; i < 4; ++i) {
            pieces[2 * i] = PackThreeBytePixels(_mm_unpacklo_epi32(quads[i], quads[i]));
            pieces[2 * i + 1] = PackThreeBytePixels(_mm_unpackhi_epi32(quads[i], quads[i]));
        }
        StorePieces(out, pieces, 8);
    } else {
        __m128i pieces[4];
        for (int i = 0; i < 4; ++i) pieces[i] = PackThreeBytePixels(quads[i]);
        StorePieces(out, pieces, 4);
    }
}

// Eight groups (16 pixels) of each row.
template <bool Zoom>
ZODUVA_SSE2 inline void Rgb24StepSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                      uint8_t* out0, uint8_t* out1) {
    const Terms t = TermsOf(u, v);
    const PixelTerms blue = ForPixels(t.blue), green = ForPixels(t.green), red = ForPixels(t.red);
    const Luma upper = LoadLuma(y0), lower = LoadLuma(y1);
    StoreBgr<Zoom>(out0, Component(upper, blue), Component(upper, green), Component(upper, red));
    StoreBgr<Zoom>(out1, Component(lower, blue), Component(lower, green), Component(lower, red));
}

template <bool Zoom>
ZODUVA_SSE2 void Rgb24RowPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                  uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    constexpr int32_t kStep = Zoom ? 96 : 48;  // output bytes of 16 pixels
    int32_t k = 0;
    for (; k + 8 <= groups; k += 8, y0 += 16, y1 += 16, u += 8, v += 8, out0 += kStep, out1 += kStep) {
        Rgb24StepSse2<Zoom>(y0, y1, u, v, out0, out1);
    }
    FinishWithTwin(PixelFormat::Rgb24, Zoom, y0, y1, u, v, out0, out1, groups - k, ditherRow);
}

// ---- 16-bit ----

// Words of 8 pixels: red and blue plus half a step, green plus the
// checkerboard constants of the row (diagonal on the even pixels of the
// upper row and the odd pixels of the lower row).
template <bool Rgb565>
ZODUVA_SSE2 inline __m128i Words(__m128i y, __m128i blue, __m128i green, __m128i red, __m128i greenDither) {
    const __m128i half = _mm_set1_epi16(4);
    const __m128i r = _mm_srli_epi16(Clamped(_mm_add_epi16(_mm_add_epi16(y, red), half)), 3);
    const __m128i b = _mm_srli_epi16(Clamped(_mm_add_epi16(_mm_add_epi16(y, blue), half)), 3);
    const __m128i g = _mm_srli_epi16(Clamped(_mm_add_epi16(_mm_add_epi16(y, green), greenDither)), Rgb565 ? 2 : 3);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, Rgb565 ? 11 : 10), _mm_slli_epi16(g, 5)), b);
}

template <bool Zoom>
ZODUVA_SSE2 inline void StoreWords(uint8_t* out, __m128i low, __m128i high) {
    auto* to = reinterpret_cast<__m128i*>(out);
    if constexpr (Zoom) {
        _mm_storeu_si128(to, _mm_unpacklo_epi16(low, low));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, low));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, high));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, high));
    } else {
        _mm_storeu_si128(to, low);
        _mm_storeu_si128(to + 1, high);
    }
}

// The green checkerboard of a row's 8 pixels: the larger constant on even
// pixels of the upper row and odd pixels of the lower row.
template <bool Rgb565>
ZODUVA_SSE2 inline __m128i GreenDither(bool upper) {
    const int16_t diagonal = Rgb565 ? 3 : 6, offDiagonal = Rgb565 ? 1 : 2;
    const int16_t even = upper ? diagonal : offDiagonal, odd = upper ? offDiagonal : diagonal;
    return _mm_set_epi16(odd, even, odd, even, odd, even, odd, even);
}

template <bool Rgb565, bool Zoom>
ZODUVA_SSE2 inline void Rgb16StepSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                      uint8_t* out0, uint8_t* out1) {
    const __m128i upperDither = GreenDither<Rgb565>(true), lowerDither = GreenDither<Rgb565>(false);
    const Terms t = TermsOf(u, v);
    const __m128i blueLow = PixelsLow(t.blue), blueHigh = PixelsHigh(t.blue);
    const __m128i greenLow = PixelsLow(t.green), greenHigh = PixelsHigh(t.green);
    const __m128i redLow = PixelsLow(t.red), redHigh = PixelsHigh(t.red);
    const Luma upper = LoadLuma(y0), lower = LoadLuma(y1);
    StoreWords<Zoom>(out0, Words<Rgb565>(upper.low, blueLow, greenLow, redLow, upperDither),
                     Words<Rgb565>(upper.high, blueHigh, greenHigh, redHigh, upperDither));
    StoreWords<Zoom>(out1, Words<Rgb565>(lower.low, blueLow, greenLow, redLow, lowerDither),
                     Words<Rgb565>(lower.high, blueHigh, greenHigh, redHigh, lowerDither));
}

template <bool Rgb565, bool Zoom>
ZODUVA_SSE2 void Rgb16RowPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                  uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    constexpr int32_t kStep = Zoom ? 64 : 32;
    int32_t k = 0;
    for (; k + 8 <= groups; k += 8, y0 += 16, y1 += 16, u += 8, v += 8, out0 += kStep, out1 += kStep) {
        Rgb16StepSse2<Rgb565, Zoom>(y0, y1, u, v, out0, out1);
    }
    FinishWithTwin(Rgb565 ? PixelFormat::Rgb565 : PixelFormat::Rgb555, Zoom, y0, y1, u, v, out0, out1, groups - k,
                   ditherRow);
}

// ---- 8-bit ----

// The Bayer offsets of one row for 8 pixels (columns 0..3 twice).
ZODUVA_SSE2 inline __m128i DitherRow(int32_t row) {
    const int32_t* m = DitherMatrix[row & 3];
    return _mm_set_epi16(static_cast<int16_t>(m[3]), static_cast<int16_t>(m[2]), static_cast<int16_t>(m[1]),
                         static_cast<int16_t>(m[0]), static_cast<int16_t>(m[3]), static_cast<int16_t>(m[2]),
                         static_cast<int16_t>(m[1]), static_cast<int16_t>(m[0]));
}

ZODUVA_SSE2 inline __m128i Between(__m128i x, int16_t low, int16_t high) {
    return _mm_min_epi16(_mm_max_epi16(x, _mm_set1_epi16(low)), _mm_set1_epi16(high));
}

// Palette indices of 8 pixels: luma, Cb and Cr levels of the dithered
// samples (chroma dither twice the luma one), at their bit positions.
ZODUVA_SSE2 inline __m128i Indices(__m128i y, __m128i u, __m128i v, __m128i dither) {
    const __m128i chromaDither = _mm_add_epi16(dither, dither);
    const __m128i luma = Between(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(y, dither), _mm_set1_epi16(14)), 4), 1, 14);
    const __m128i cb = Between(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(u, chromaDither), _mm_set1_epi16(80)), 5), 0, 3);
    const __m128i cr = Between(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(v, chromaDither), _mm_set1_epi16(80)), 5), 0, 3);
    return _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(luma, 4), _mm_slli_epi16(cb, 2)), cr);
}

template <bool Zoom>
ZODUVA_SSE2 inline void StoreIndices(uint8_t* out, __m128i indices) {
    auto* to = reinterpret_cast<__m128i*>(out);
    if constexpr (Zoom) {
        _mm_storeu_si128(to, _mm_unpacklo_epi8(indices, indices));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(indices, indices));
    } else {
        _mm_storeu_si128(to, indices);
    }
}

template <bool Zoom>
ZODUVA_SSE2 inline void Palette8StepSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                         uint8_t* out0, uint8_t* out1, int32_t ditherRow) {
    const __m128i upperDither = DitherRow(ditherRow), lowerDither = DitherRow(ditherRow + 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i us = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero);
    const __m128i vs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero);
    const __m128i uLow = PixelsLow(us), uHigh = PixelsHigh(us), vLow = PixelsLow(vs), vHigh = PixelsHigh(vs);
    const Luma upper = LoadLuma(y0), lower = LoadLuma(y1);
    StoreIndices<Zoom>(out0, _mm_packus_epi16(Indices(upper.low, uLow, vLow, upperDither),
                                              Indices(upper.high, uHigh, vHigh, upperDither)));
    StoreIndices<Zoom>(out1, _mm_packus_epi16(Indices(lower.low, uLow, vLow, lowerDither),
                                              Indices(lower.high, uHigh, vHigh, lowerDither)));
}

template <bool Zoom>
ZODUVA_SSE2 void Palette8RowPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                     uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    constexpr int32_t kStep = Zoom ? 32 : 16;
    int32_t k = 0;
    for (; k + 8 <= groups; k += 8, y0 += 16, y1 += 16, u += 8, v += 8, out0 += kStep, out1 += kStep) {
        Palette8StepSse2<Zoom>(y0, y1, u, v, out0, out1, ditherRow);
    }
    // 8 groups are 16 pixels: the twin starts at dither column 0 again.
    FinishWithTwin(PixelFormat::Palette8, Zoom, y0, y1, u, v, out0, out1, groups - k, ditherRow);
}


// ---- AVX2: the same arithmetic on 16 groups (32 pixels) at a time ----
//
// Each 128-bit half of a register does what the SSE2 code does for 8
// groups: the chroma of groups 0..7 and 8..15 sit in the two halves, and
// the in-half unpacks and packs line the pixels up as they do there. A run
// of an odd number of macroblocks ends with one SSE2 step.

#define ZODUVA_AVX2 __attribute__((target("avx2")))

struct Terms256 {
    __m256i blue, green, red;
};

ZODUVA_AVX2 inline __m256i LoadChroma(const uint8_t* c) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
}

ZODUVA_AVX2 inline Terms256 TermsOf256(const uint8_t* u, const uint8_t* v) {
    const __m256i centre = _mm256_set1_epi16(128);
    const __m256i du = _mm256_sub_epi16(LoadChroma(u), centre);
    const __m256i dv = _mm256_sub_epi16(LoadChroma(v), centre);
    const __m256i signU = _mm256_srai_epi16(du, 15), signV = _mm256_srai_epi16(dv, 15);
    Terms256 t;
    t.blue = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(du, du), _mm256_mulhi_epi16(du, _mm256_set1_epi16(kBlueK))),
                              signU);
    t.red = _mm256_sub_epi16(_mm256_add_epi16(dv, _mm256_mulhi_epi16(dv, _mm256_set1_epi16(kRedK))), signV);
    const __m256i greenCb = _mm256_sub_epi16(_mm256_mulhi_epi16(du, _mm256_set1_epi16(kGreenCbK)), signU);
    const __m256i greenCr =
        _mm256_sub_epi16(_mm256_add_epi16(dv, _mm256_mulhi_epi16(dv, _mm256_set1_epi16(kGreenCrK))), signV);
    t.green = _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_add_epi16(greenCb, greenCr));
    return t;
}

ZODUVA_AVX2 inline __m256i PixelsLow(__m256i term) { return _mm256_unpacklo_epi16(term, term); }
ZODUVA_AVX2 inline __m256i PixelsHigh(__m256i term) { return _mm256_unpackhi_epi16(term, term); }

// 32 luma samples: "low" holds pixels 0..7 and 16..23, "high" 8..15 and
// 24..31, as the in-half unpacks leave them.
struct Luma256 {
    __m256i low, high;
};

ZODUVA_AVX2 inline Luma256 LoadLuma256(const uint8_t* y) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    return Luma256{_mm256_unpacklo_epi8(bytes, _mm256_setzero_si256()),
                   _mm256_unpackhi_epi8(bytes, _mm256_setzero_si256())};
}

// Byte shuffles that interleave 16 blue, green and red bytes into 48 bytes
// of B G R pixels (each pixel twice at 2x): for output byte i of a 16-byte
// piece, the pixel byte of one component, or nothing (0x80).
struct BgrShuffles {
    uint8_t mask[6][3][16];  // [piece][component]
};

constexpr BgrShuffles MakeBgrShuffles(bool zoom) {
    BgrShuffles shuffles{};
    const int bytesPerPixel = zoom ? 6 : 3;
    for (int piece = 0; piece < 6; ++piece) {
        for (int component = 0; component < 3; ++component) {
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * piece + i;
                const int pixel = at / bytesPerPixel;
                shuffles.mask[piece][component][i] =
                    at % 3 == component && pixel < 16 ? static_cast<uint8_t>(pixel) : uint8_t{0x80};
            }
        }
    }
    return shuffles;
}

constexpr BgrShuffles kBgrShuffles1x = MakeBgrShuffles(false);
constexpr BgrShuffles kBgrShuffles2x = MakeBgrShuffles(true);


// ---- AVX2 24-bit: the components clamped in saturating bytes ----
//
// As the AVX-512 kernels do: each pixel's chroma term as two byte offsets
// (what to add and what to subtract, one of them 0), the luma byte moved by
// both with saturation, then one added where ClampTable's raise applies
// (a sum in 0..127). 32 pixels a row in one register, in order.

struct ByteTerms256 {
    __m256i add, subtract;
};

ZODUVA_AVX2 inline ByteTerms256 ForPixelBytes256(__m256i term) {
    const __m256i low = PixelsLow(term), high = PixelsHigh(term), zero = _mm256_setzero_si256();
    return ByteTerms256{_mm256_packus_epi16(low, high),
                        _mm256_packus_epi16(_mm256_sub_epi16(zero, low), _mm256_sub_epi16(zero, high))};
}

// ClampTable[y + t] for 32 pixels: y + t saturated to 0..255, plus one
// where the sum lies in 0..127 (below 128 after saturating, and y not under
// what is subtracted).
ZODUVA_AVX2 inline __m256i ComponentBytes256(__m256i y, const ByteTerms256& t) {
    const __m256i r = _mm256_subs_epu8(_mm256_adds_epu8(y, t.add), t.subtract);
    const __m256i below128 = _mm256_cmpgt_epi8(r, _mm256_set1_epi8(-1));
    const __m256i notNegative = _mm256_cmpeq_epi8(_mm256_subs_epu8(t.subtract, y), _mm256_setzero_si256());
    return _mm256_sub_epi8(r, _mm256_and_si256(below128, notNegative));
}

// The interleave of BgrShuffles in both 128-bit halves at once: the low half
// holds pixels 0..15 of the step, the high half 16..31.
struct BgrShuffles256 {
    uint8_t mask[6][3][32];  // [piece][component], the 16-byte mask twice
};

constexpr BgrShuffles256 Doubled(const BgrShuffles& shuffles) {
    BgrShuffles256 doubled{};
    for (int piece = 0; piece < 6; ++piece) {
        for (int component = 0; component < 3; ++component) {
            for (int i = 0; i < 32; ++i) doubled.mask[piece][component][i] = shuffles.mask[piece][component][i % 16];
        }
    }
    return doubled;
}

constexpr BgrShuffles256 kBgrShuffles256x1 = Doubled(kBgrShuffles1x);
constexpr BgrShuffles256 kBgrShuffles256x2 = Doubled(kBgrShuffles2x);

// 32 pixels of one row: B G R bytes, pixels 0..15 from out, 16..31 from
// out + kHalf.
template <bool Zoom>
ZODUVA_AVX2 inline void Rgb24Row32(__m256i y, const ByteTerms256& blueTerm, const ByteTerms256& greenTerm,
                                   const ByteTerms256& redTerm, uint8_t* out) {
    constexpr int32_t kHalf = Zoom ? 96 : 48;
    constexpr int kPieces = Zoom ? 6 : 3;
    const BgrShuffles256& shuffles = Zoom ? kBgrShuffles256x2 : kBgrShuffles256x1;
    const __m256i blue = ComponentBytes256(y, blueTerm), green = ComponentBytes256(y, greenTerm),
                  red = ComponentBytes256(y, redTerm);
#pragma GCC unroll 6
    for (int piece = 0; piece < kPieces; ++piece) {
        const auto* masks = reinterpret_cast<const __m256i*>(shuffles.mask[piece]);
        const __m256i bytes =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blue, _mm256_loadu_si256(masks)),
                                            _mm256_shuffle_epi8(green, _mm256_loadu_si256(masks + 1))),
                            _mm256_shuffle_epi8(red, _mm256_loadu_si256(masks + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * piece), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kHalf + 16 * piece), _mm256_extracti128_si256(bytes, 1));
    }
}

template <bool Zoom>
ZODUVA_AVX2 void Rgb24RowPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                  uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    constexpr int32_t kStep = Zoom ? 192 : 96;  // output bytes of 32 pixels
    int32_t k = 0;
    for (; k + 16 <= groups; k += 16, y0 += 32, y1 += 32, u += 16, v += 16, out0 += kStep, out1 += kStep) {
        const Terms256 t = TermsOf256(u, v);
        const ByteTerms256 blue = ForPixelBytes256(t.blue), green = ForPixelBytes256(t.green),
                           red = ForPixelBytes256(t.red);
        Rgb24Row32<Zoom>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0)), blue, green, red, out0);
        Rgb24Row32<Zoom>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1)), blue, green, red, out1);
    }
    if (k < groups) Rgb24RowPairSse2<Zoom>(y0, y1, u, v, out0, out1, groups - k, ditherRow);
}

// Words of pixels {0..7, 16..23} (low) and {8..15, 24..31} (high), stored in
// order, each twice at 2x.
template <bool Zoom>
ZODUVA_AVX2 inline void StoreWords(uint8_t* out, __m256i low, __m256i high) {
    auto* to = reinterpret_cast<__m256i*>(out);
    const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);   // pixels 0..15
    const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);  // pixels 16..31
    if constexpr (Zoom) {
        const __m256i parts[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            const __m256i a = _mm256_unpacklo_epi16(parts[i], parts[i]), b = _mm256_unpackhi_epi16(parts[i], parts[i]);
            _mm256_storeu_si256(to + 2 * i, _mm256_permute2x128_si256(a, b, 0x20));
            _mm256_storeu_si256(to + 2 * i + 1, _mm256_permute2x128_si256(a, b, 0x31));
        }
    } else {
        _mm256_storeu_si256(to, first);
        _mm256_storeu_si256(to + 1, second);
    }
}

// ---- AVX2 16-bit: the same byte clamp, then words by bit selection ----

// A term for 32 pixels plus per-pixel words (the rounding half step, or the
// green checkerboard of a row), as saturating byte offsets.
ZODUVA_AVX2 inline ByteTerms256 ForPixelBytesPlus256(__m256i term, __m256i extra) {
    const __m256i low = _mm256_add_epi16(PixelsLow(term), extra), high = _mm256_add_epi16(PixelsHigh(term), extra);
    const __m256i zero = _mm256_setzero_si256();
    return ByteTerms256{_mm256_packus_epi16(low, high),
                        _mm256_packus_epi16(_mm256_sub_epi16(zero, low), _mm256_sub_epi16(zero, high))};
}

// (mask & a) | (~mask & b), bit by bit.
ZODUVA_AVX2 inline __m256i Select(__m256i mask, __m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_and_si256(mask, a), _mm256_andnot_si256(mask, b));
}

// The words of 16 pixels from their clamped component bytes, with
// gb = green << 8 | blue and rr = red << 8: blue >> 3 sits in gb >> 3,
// green's top bits at bit 5 in gb >> 5 (565) or gb >> 6 (555), red's at bit
// 11 in rr (565) or bit 10 in rr >> 1 (555); nothing else reaches the bits
// each is selected for.
template <bool Rgb565>
ZODUVA_AVX2 inline __m256i PackWords256(__m256i gb, __m256i rr) {
    const __m256i blueAndGreen =
        Select(_mm256_set1_epi16(0x001F), _mm256_srli_epi16(gb, 3), _mm256_srli_epi16(gb, Rgb565 ? 5 : 6));
    return Rgb565 ? Select(_mm256_set1_epi16(0x07FF), blueAndGreen, rr)
                  : Select(_mm256_set1_epi16(0x03FF), blueAndGreen, _mm256_srli_epi16(rr, 1));
}

// 32 pixels of one row, stored in order (each twice at 2x).
template <bool Rgb565, bool Zoom>
ZODUVA_AVX2 inline void Rgb16Row32(__m256i y, const ByteTerms256& blue, const ByteTerms256& green,
                                   const ByteTerms256& red, uint8_t* out) {
    const __m256i b = ComponentBytes256(y, blue), g = ComponentBytes256(y, green), r = ComponentBytes256(y, red);
    const __m256i zero = _mm256_setzero_si256();
    StoreWords<Zoom>(out, PackWords256<Rgb565>(_mm256_unpacklo_epi8(b, g), _mm256_unpacklo_epi8(zero, r)),
                     PackWords256<Rgb565>(_mm256_unpackhi_epi8(b, g), _mm256_unpackhi_epi8(zero, r)));
}

template <bool Rgb565, bool Zoom>
ZODUVA_AVX2 void Rgb16RowPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                  uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    const __m256i upperDither = _mm256_broadcastsi128_si256(GreenDither<Rgb565>(true));
    const __m256i lowerDither = _mm256_broadcastsi128_si256(GreenDither<Rgb565>(false));
    const __m256i half = _mm256_set1_epi16(4);
    constexpr int32_t kStep = Zoom ? 128 : 64;
    int32_t k = 0;
    for (; k + 16 <= groups; k += 16, y0 += 32, y1 += 32, u += 16, v += 16, out0 += kStep, out1 += kStep) {
        const Terms256 t = TermsOf256(u, v);
        const ByteTerms256 blue = ForPixelBytesPlus256(t.blue, half), red = ForPixelBytesPlus256(t.red, half);
        Rgb16Row32<Rgb565, Zoom>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0)), blue,
                                 ForPixelBytesPlus256(t.green, upperDither), red, out0);
        Rgb16Row32<Rgb565, Zoom>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1)), blue,
                                 ForPixelBytesPlus256(t.green, lowerDither), red, out1);
    }
    if (k < groups) Rgb16RowPairSse2<Rgb565, Zoom>(y0, y1, u, v, out0, out1, groups - k, ditherRow);
}

ZODUVA_AVX2 inline __m256i Between(__m256i x, int16_t low, int16_t high) {
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_set1_epi16(low)), _mm256_set1_epi16(high));
}

ZODUVA_AVX2 inline __m256i Indices(__m256i y, __m256i u, __m256i v, __m256i dither) {
    const __m256i chromaDither = _mm256_add_epi16(dither, dither);
    const __m256i luma =
        Between(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(y, dither), _mm256_set1_epi16(14)), 4), 1, 14);
    const __m256i cb =
        Between(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(u, chromaDither), _mm256_set1_epi16(80)), 5), 0, 3);
    const __m256i cr =
        Between(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(v, chromaDither), _mm256_set1_epi16(80)), 5), 0, 3);
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(luma, 4), _mm256_slli_epi16(cb, 2)), cr);
}

template <bool Zoom>
ZODUVA_AVX2 void Palette8RowPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                     uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    // Every 8 pixels repeat the dither pattern, so each half holds it.
    const __m256i upperDither = _mm256_broadcastsi128_si256(DitherRow(ditherRow));
    const __m256i lowerDither = _mm256_broadcastsi128_si256(DitherRow(ditherRow + 1));
    constexpr int32_t kStep = Zoom ? 64 : 32;
    int32_t k = 0;
    for (; k + 16 <= groups; k += 16, y0 += 32, y1 += 32, u += 16, v += 16, out0 += kStep, out1 += kStep) {
        const __m256i us = LoadChroma(u), vs = LoadChroma(v);
        const __m256i uLow = PixelsLow(us), uHigh = PixelsHigh(us), vLow = PixelsLow(vs), vHigh = PixelsHigh(vs);
        const Luma256 rows[2] = {LoadLuma256(y0), LoadLuma256(y1)};
        const __m256i dithers[2] = {upperDither, lowerDither};
        uint8_t* outs[2] = {out0, out1};
        for (int r = 0; r < 2; ++r) {
            const __m256i indices = _mm256_packus_epi16(Indices(rows[r].low, uLow, vLow, dithers[r]),
                                                        Indices(rows[r].high, uHigh, vHigh, dithers[r]));
            auto* to = reinterpret_cast<__m256i*>(outs[r]);
            if constexpr (Zoom) {
                const __m256i a = _mm256_unpacklo_epi8(indices, indices), b = _mm256_unpackhi_epi8(indices, indices);
                _mm256_storeu_si256(to, _mm256_permute2x128_si256(a, b, 0x20));
                _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(a, b, 0x31));
            } else {
                _mm256_storeu_si256(to, indices);
            }
        }
    }
    if (k < groups) Palette8RowPairSse2<Zoom>(y0, y1, u, v, out0, out1, groups - k, ditherRow);
}


// ---- AVX-512 (BW): 32 groups (64 pixels) at a time ----
//
// Every format works in saturating bytes on 64 pixels in order; RGB555/565
// then pack the components into words in-lane, and the stores put the lanes
// back in order with one two-source permutation. A run's last step loads
// and stores under masks, touching nothing past the run's end (at 16-bit, a
// last step of 16 groups or fewer goes to the AVX2 kernel).

#define ZODUVA_AVX512 __attribute__((target("avx512f,avx512bw")))

// The last groups of a 16-bit run, when no more than this many (a
// macroblock or two), go to the AVX2 kernel: a 64-pixel step under masks
// costs as much for 16 pixels as for 64, and runs of one or two changed
// macroblocks are common. (Measured: the 24-bit and 8-bit masked steps are
// cheaper than their AVX2 kernels even then.)
constexpr int32_t kNarrowTail = 16;

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector
// and then warn about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct Terms512 {
    __m512i blue, green, red;
};

// One step's samples: 32 chroma pairs and the 64 luma samples of each row.
// The last step of a run loads under masks: only the run's samples are read.
struct Samples512 {
    __m256i u, v;
    __m512i y0, y1;
};

ZODUVA_AVX512 inline Samples512 LoadSamples512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                               int32_t groups) {
    if (groups >= 32) {
        return Samples512{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), _mm512_loadu_si512(y0),
                          _mm512_loadu_si512(y1)};
    }
    const __mmask64 chroma = (__mmask64{1} << groups) - 1, luma = (__mmask64{1} << (2 * groups)) - 1;
    return Samples512{_mm512_castsi512_si256(_mm512_maskz_loadu_epi8(chroma, u)),
                      _mm512_castsi512_si256(_mm512_maskz_loadu_epi8(chroma, v)), _mm512_maskz_loadu_epi8(luma, y0),
                      _mm512_maskz_loadu_epi8(luma, y1)};
}

// The 64 bytes of piece i of a step's output whose first outBytes bytes
// belong to the run (all of them but in the run's last step). Rows of 1056
// bytes (352 pixels of 24 bits) start 32 bytes off a 64-byte line every
// other row: there two 32-byte stores, each within a line, where one 64-byte
// store would split across lines.
ZODUVA_AVX512 inline void StorePiece(uint8_t* out, int piece, __m512i bytes, int32_t outBytes) {
    uint8_t* to = out + 64 * piece;
    const int32_t left = outBytes - 64 * piece;
    if (left >= 64 && (reinterpret_cast<uintptr_t>(to) & 63) != 32) {
        _mm512_storeu_si512(to, bytes);
    } else if (left >= 64) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_castsi512_si256(bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), _mm512_extracti64x4_epi64(bytes, 1));
    } else if (left > 0) {
        _mm512_mask_storeu_epi8(to, (__mmask64{1} << left) - 1, bytes);
    }
}

ZODUVA_AVX512 inline Terms512 TermsOf512(const Samples512& in) {
    const __m512i centre = _mm512_set1_epi16(128);
    const __m512i du = _mm512_sub_epi16(_mm512_cvtepu8_epi16(in.u), centre);
    const __m512i dv = _mm512_sub_epi16(_mm512_cvtepu8_epi16(in.v), centre);
    const __m512i signU = _mm512_srai_epi16(du, 15), signV = _mm512_srai_epi16(dv, 15);
    Terms512 t;
    t.blue = _mm512_sub_epi16(_mm512_add_epi16(_mm512_add_epi16(du, du), _mm512_mulhi_epi16(du, _mm512_set1_epi16(kBlueK))),
                              signU);
    t.red = _mm512_sub_epi16(_mm512_add_epi16(dv, _mm512_mulhi_epi16(dv, _mm512_set1_epi16(kRedK))), signV);
    const __m512i greenCb = _mm512_sub_epi16(_mm512_mulhi_epi16(du, _mm512_set1_epi16(kGreenCbK)), signU);
    const __m512i greenCr =
        _mm512_sub_epi16(_mm512_add_epi16(dv, _mm512_mulhi_epi16(dv, _mm512_set1_epi16(kGreenCrK))), signV);
    t.green = _mm512_sub_epi16(_mm512_setzero_si512(), _mm512_add_epi16(greenCb, greenCr));
    return t;
}

ZODUVA_AVX512 inline __m512i PixelsLow(__m512i term) { return _mm512_unpacklo_epi16(term, term); }
ZODUVA_AVX512 inline __m512i PixelsHigh(__m512i term) { return _mm512_unpackhi_epi16(term, term); }

// Lane l of low and lane l of high side by side, lanes 0 and 1 (first) or
// 2 and 3 (second).
ZODUVA_AVX512 inline __m512i LanesInOrder(__m512i low, __m512i high, bool second) {
    const __m512i index = second ? _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4) : _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    return _mm512_permutex2var_epi64(low, index, high);
}

// Byte permutations (VBMI) that interleave 64 blue, green and red bytes into
// B G R pixels, each pixel twice at 2x: for each 64-byte piece, an index
// into blue (0..63) or green (64..127), and an index into red with the mask
// of the bytes red fills.
struct BgrPermutations {
    uint8_t blueGreen[6][64];
    uint8_t red[6][64];
    uint64_t redMask[6];
};

constexpr BgrPermutations MakeBgrPermutations(bool zoom) {
    BgrPermutations permutations{};
    const int bytesPerPixel = zoom ? 6 : 3;
    for (int piece = 0; piece < 6; ++piece) {
        for (int i = 0; i < 64; ++i) {
            const int at = 64 * piece + i;
            const int pixel = at / bytesPerPixel % 64;
            const int component = at % 3;
            permutations.blueGreen[piece][i] = static_cast<uint8_t>(component == 1 ? 64 + pixel : pixel);
            permutations.red[piece][i] = static_cast<uint8_t>(pixel);
            if (component == 2) permutations.redMask[piece] |= uint64_t{1} << i;
        }
    }
    return permutations;
}

constexpr BgrPermutations kBgrPermutations1x = MakeBgrPermutations(false);
constexpr BgrPermutations kBgrPermutations2x = MakeBgrPermutations(true);

#define ZODUVA_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A component's term for 64 pixels as two saturating byte offsets, one of
// them 0: what to add (the positive part) and what to subtract.
struct ByteTerms512 {
    __m512i add, subtract;
};

// A term for 64 pixels plus per-pixel words (the rounding half step, or
// the green checkerboard of a row), as saturating byte offsets.
ZODUVA_AVX512 inline ByteTerms512 ForPixelBytesPlus(__m512i term, __m512i extra) {
    const __m512i low = _mm512_add_epi16(PixelsLow(term), extra), high = _mm512_add_epi16(PixelsHigh(term), extra);
    const __m512i zero = _mm512_setzero_si512();
    return ByteTerms512{_mm512_packus_epi16(low, high),
                        _mm512_packus_epi16(_mm512_sub_epi16(zero, low), _mm512_sub_epi16(zero, high))};
}

ZODUVA_AVX512 inline ByteTerms512 ForPixelBytes(__m512i term) { return ForPixelBytesPlus(term, _mm512_setzero_si512()); }

struct BgrByteTerms512 {
    ByteTerms512 blue, green, red;
};

// ClampTable[y + t] in bytes: y + t saturated to 0..255, plus one where the
// sum lies in 0..127 (below 128 after saturating, but not below 0: y not
// under what is subtracted).
ZODUVA_AVX512 inline __m512i ComponentBytes(__m512i y, const ByteTerms512& t) {
    const __m512i r = _mm512_subs_epu8(_mm512_adds_epu8(y, t.add), t.subtract);
    const __mmask64 below128 = _mm512_cmplt_epu8_mask(r, _mm512_set1_epi8(static_cast<char>(128)));
    const __mmask64 negative = _mm512_cmplt_epu8_mask(y, t.subtract);
    return _mm512_mask_add_epi8(r, _kandn_mask64(negative, below128), r, _mm512_set1_epi8(1));
}

// 64 pixels of one row.
template <bool Zoom>
ZODUVA_AVX512_VBMI inline void Rgb24Row64(__m512i y, const BgrByteTerms512& t, uint8_t* out, int32_t outBytes) {
    const BgrPermutations& permutations = Zoom ? kBgrPermutations2x : kBgrPermutations1x;
    constexpr int kPieces = Zoom ? 6 : 3;
    const __m512i blue = ComponentBytes(y, t.blue), green = ComponentBytes(y, t.green), red = ComponentBytes(y, t.red);
#pragma GCC unroll 6
    for (int piece = 0; piece < kPieces; ++piece) {
        const __m512i blueGreen =
            _mm512_permutex2var_epi8(blue, _mm512_loadu_si512(permutations.blueGreen[piece]), green);
        const __m512i bytes = _mm512_mask_permutexvar_epi8(blueGreen, permutations.redMask[piece],
                                                           _mm512_loadu_si512(permutations.red[piece]), red);
        StorePiece(out, piece, bytes, outBytes);
    }
}

template <bool Zoom>
ZODUVA_AVX512_VBMI inline void Rgb24Step512(const Samples512& in, uint8_t* out0, uint8_t* out1, int32_t outBytes) {
    const Terms512 t = TermsOf512(in);
    const BgrByteTerms512 terms{ForPixelBytes(t.blue), ForPixelBytes(t.green), ForPixelBytes(t.red)};
    Rgb24Row64<Zoom>(in.y0, terms, out0, outBytes);
    Rgb24Row64<Zoom>(in.y1, terms, out1, outBytes);
}

template <bool Zoom>
ZODUVA_AVX512_VBMI void Rgb24RowPairAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                           uint8_t* out0, uint8_t* out1, int32_t groups, int32_t) {
    constexpr int32_t kStep = Zoom ? 384 : 192;  // output bytes of 64 pixels
    int32_t k = 0;
    for (; k + 32 <= groups; k += 32, y0 += 64, y1 += 64, u += 32, v += 32, out0 += kStep, out1 += kStep) {
        Rgb24Step512<Zoom>(LoadSamples512(y0, y1, u, v, 32), out0, out1, kStep);
    }
    if (k < groups) {
        const int32_t rest = groups - k;
        Rgb24Step512<Zoom>(LoadSamples512(y0, y1, u, v, rest), out0, out1, rest * kStep / 32);
    }
}

template <bool Zoom>
ZODUVA_AVX512 inline void StoreWords512(uint8_t* out, __m512i low, __m512i high, int32_t outBytes) {
    const __m512i first = LanesInOrder(low, high, false);   // pixels 0..31
    const __m512i second = LanesInOrder(low, high, true);   // pixels 32..63
    if constexpr (Zoom) {
        const __m512i parts[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            const __m512i a = _mm512_unpacklo_epi16(parts[i], parts[i]), b = _mm512_unpackhi_epi16(parts[i], parts[i]);
            StorePiece(out, 2 * i, LanesInOrder(a, b, false), outBytes);
            StorePiece(out, 2 * i + 1, LanesInOrder(a, b, true), outBytes);
        }
    } else {
        StorePiece(out, 0, first, outBytes);
        StorePiece(out, 1, second, outBytes);
    }
}

// (mask & a) | (~mask & b), bit by bit.
ZODUVA_AVX512 inline __m512i Select(__m512i mask, __m512i a, __m512i b) {
    return _mm512_ternarylogic_epi32(mask, a, b, 0xCA);
}

// The words of one half of 64 pixels from their clamped component bytes:
// with gb = green << 8 | blue and rr = red << 8, blue >> 3 sits in gb >> 3,
// green's top bits at bit 5 in gb >> 5 (565) or gb >> 6 (555), and red's at
// bit 11 in rr (565) or bit 10 in rr >> 1 (555); nothing else reaches the
// bits each is selected for.
template <bool Rgb565>
ZODUVA_AVX512 inline __m512i PackWords(__m512i gb, __m512i rr) {
    const __m512i blueAndGreen =
        Select(_mm512_set1_epi16(0x001F), _mm512_srli_epi16(gb, 3), _mm512_srli_epi16(gb, Rgb565 ? 5 : 6));
    return Rgb565 ? Select(_mm512_set1_epi16(0x07FF), blueAndGreen, rr)
                  : Select(_mm512_set1_epi16(0x03FF), blueAndGreen, _mm512_srli_epi16(rr, 1));
}

// 64 pixels of one row: components clamped in bytes as the 24-bit kernel
// does (the half step and the green dither folded into the terms), then
// packed into words: "low" holds the pixels of the in-lane low halves.
template <bool Rgb565, bool Zoom>
ZODUVA_AVX512 inline void Rgb16Row64(__m512i y, const ByteTerms512& blue, const ByteTerms512& green,
                                     const ByteTerms512& red, uint8_t* out, int32_t outBytes) {
    const __m512i b = ComponentBytes(y, blue), g = ComponentBytes(y, green), r = ComponentBytes(y, red);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i low = PackWords<Rgb565>(_mm512_unpacklo_epi8(b, g), _mm512_unpacklo_epi8(zero, r));
    const __m512i high = PackWords<Rgb565>(_mm512_unpackhi_epi8(b, g), _mm512_unpackhi_epi8(zero, r));
    StoreWords512<Zoom>(out, low, high, outBytes);
}

template <bool Rgb565, bool Zoom>
ZODUVA_AVX512 inline void Rgb16Step512(const Samples512& in, __m512i upperDither, __m512i lowerDither, uint8_t* out0,
                                       uint8_t* out1, int32_t outBytes) {
    const Terms512 t = TermsOf512(in);
    const __m512i half = _mm512_set1_epi16(4);
    const ByteTerms512 blue = ForPixelBytesPlus(t.blue, half), red = ForPixelBytesPlus(t.red, half);
    Rgb16Row64<Rgb565, Zoom>(in.y0, blue, ForPixelBytesPlus(t.green, upperDither), red, out0, outBytes);
    Rgb16Row64<Rgb565, Zoom>(in.y1, blue, ForPixelBytesPlus(t.green, lowerDither), red, out1, outBytes);
}

template <bool Rgb565, bool Zoom>
ZODUVA_AVX512 void Rgb16RowPairAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                      uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    const __m512i upperDither = _mm512_broadcast_i32x4(GreenDither<Rgb565>(true));
    const __m512i lowerDither = _mm512_broadcast_i32x4(GreenDither<Rgb565>(false));
    constexpr int32_t kStep = Zoom ? 256 : 128;
    int32_t k = 0;
    for (; k + 32 <= groups; k += 32, y0 += 64, y1 += 64, u += 32, v += 32, out0 += kStep, out1 += kStep) {
        Rgb16Step512<Rgb565, Zoom>(LoadSamples512(y0, y1, u, v, 32), upperDither, lowerDither, out0, out1, kStep);
    }
    const int32_t rest = groups - k;
    if (rest > 0 && rest <= kNarrowTail) {
        Rgb16RowPairAvx2<Rgb565, Zoom>(y0, y1, u, v, out0, out1, rest, ditherRow);
    } else if (rest > 0) {
        Rgb16Step512<Rgb565, Zoom>(LoadSamples512(y0, y1, u, v, rest), upperDither, lowerDither, out0, out1,
                                   rest * kStep / 32);
    }
}

// 8-bit in bytes, 64 pixels a step: every level is a saturating add of the
// dither and a saturating subtract of the grid's start, then a clamp and a
// mask that leave the level at its bit position. Saturating is exact here:
// a sum past 255 and 255 itself both give the top level, and a difference
// below 0 and 0 itself both give the bottom one.

// The dither bytes of one row for pixels 0..63 (columns 0..3 repeating),
// times scale.
ZODUVA_AVX512 inline __m512i DitherBytes(int32_t row, int32_t scale) {
    const int32_t* m = DitherMatrix[row & 3];
    uint32_t pattern = 0;
    for (int c = 0; c < 4; ++c) pattern |= static_cast<uint32_t>(m[c] * scale) << (8 * c);
    return _mm512_set1_epi32(static_cast<int32_t>(pattern));
}

struct DitherBytes512 {
    __m512i luma, chroma;
};

ZODUVA_AVX512 inline __m512i IndexBytes(__m512i y, __m512i u, __m512i v, const DitherBytes512& d) {
    const __m512i luma = _mm512_subs_epu8(_mm512_adds_epu8(y, d.luma), _mm512_set1_epi8(14));
    // Levels 1..14 at bits 4..7: the level's multiple of 16, from 16 to 224.
    const __m512i lumaBits = _mm512_and_si512(
        _mm512_min_epu8(_mm512_max_epu8(luma, _mm512_set1_epi8(16)), _mm512_set1_epi8(static_cast<char>(239))),
        _mm512_set1_epi8(static_cast<char>(0xF0)));
    // Chroma levels 0..3 are (x >> 5) of x up to 127; Cb at bits 2..3, Cr
    // at 0..1. The 16-bit shifts move bits across bytes only into the bits
    // the masks clear.
    const __m512i x = _mm512_min_epu8(_mm512_subs_epu8(_mm512_adds_epu8(u, d.chroma), _mm512_set1_epi8(80)),
                                      _mm512_set1_epi8(127));
    const __m512i w = _mm512_min_epu8(_mm512_subs_epu8(_mm512_adds_epu8(v, d.chroma), _mm512_set1_epi8(80)),
                                      _mm512_set1_epi8(127));
    const __m512i cbBits = _mm512_and_si512(_mm512_srli_epi16(x, 3), _mm512_set1_epi8(0x0C));
    const __m512i crBits = _mm512_and_si512(_mm512_srli_epi16(w, 5), _mm512_set1_epi8(0x03));
    return _mm512_ternarylogic_epi32(lumaBits, cbBits, crBits, 0xFE);  // a | b | c
}

// Each of 32 chroma bytes twice, for the 64 pixels it covers.
ZODUVA_AVX512_VBMI inline __m512i ChromaForPixels(__m256i chroma) {
    const __m512i index = _mm512_set_epi8(31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 22,
                                          22, 21, 21, 20, 20, 19, 19, 18, 18, 17, 17, 16, 16, 15, 15, 14, 14, 13, 13,
                                          12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1,
                                          0, 0);
    return _mm512_permutexvar_epi8(index, _mm512_castsi256_si512(chroma));
}

template <bool Zoom>
ZODUVA_AVX512_VBMI inline void Palette8Step512(const Samples512& in, const DitherBytes512 (&dithers)[2], uint8_t* out0,
                                               uint8_t* out1, int32_t outBytes) {
    const __m512i us = ChromaForPixels(in.u), vs = ChromaForPixels(in.v);
    const __m512i rows[2] = {in.y0, in.y1};
    uint8_t* outs[2] = {out0, out1};
    for (int r = 0; r < 2; ++r) {
        const __m512i indices = IndexBytes(rows[r], us, vs, dithers[r]);
        if constexpr (Zoom) {
            const __m512i a = _mm512_unpacklo_epi8(indices, indices), b = _mm512_unpackhi_epi8(indices, indices);
            StorePiece(outs[r], 0, LanesInOrder(a, b, false), outBytes);
            StorePiece(outs[r], 1, LanesInOrder(a, b, true), outBytes);
        } else {
            StorePiece(outs[r], 0, indices, outBytes);
        }
    }
}

template <bool Zoom>
ZODUVA_AVX512_VBMI void Palette8RowPairAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                              uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow) {
    const DitherBytes512 dithers[2] = {{DitherBytes(ditherRow, 1), DitherBytes(ditherRow, 2)},
                                       {DitherBytes(ditherRow + 1, 1), DitherBytes(ditherRow + 1, 2)}};
    constexpr int32_t kStep = Zoom ? 128 : 64;
    int32_t k = 0;
    for (; k + 32 <= groups; k += 32, y0 += 64, y1 += 64, u += 32, v += 32, out0 += kStep, out1 += kStep) {
        Palette8Step512<Zoom>(LoadSamples512(y0, y1, u, v, 32), dithers, out0, out1, kStep);
    }
    if (k < groups) {
        const int32_t rest = groups - k;
        Palette8Step512<Zoom>(LoadSamples512(y0, y1, u, v, rest), dithers, out0, out1, rest * kStep / 32);
    }
}

#pragma GCC diagnostic pop

}  // namespace

void FillSse2Kernels(KernelTable& table) {
    InstallKernels(table, CpuLevel::Sse2,
                   {{Palette8RowPairSse2<false>, Palette8RowPairSse2<true>},
                    {Rgb16RowPairSse2<false, false>, Rgb16RowPairSse2<false, true>},
                    {Rgb16RowPairSse2<true, false>, Rgb16RowPairSse2<true, true>},
                    {Rgb24RowPairSse2<false>, Rgb24RowPairSse2<true>}});
}

void FillAvx2Kernels(KernelTable& table) {
    InstallKernels(table, CpuLevel::Avx2,
                   {{Palette8RowPairAvx2<false>, Palette8RowPairAvx2<true>},
                    {Rgb16RowPairAvx2<false, false>, Rgb16RowPairAvx2<false, true>},
                    {Rgb16RowPairAvx2<true, false>, Rgb16RowPairAvx2<true, true>},
                    {Rgb24RowPairAvx2<false>, Rgb24RowPairAvx2<true>}});
}

void FillAvx512Kernels(KernelTable& table) {
    InstallKernels(table, CpuLevel::Avx512,
                   {{Palette8RowPairAvx512<false>, Palette8RowPairAvx512<true>},
                    {Rgb16RowPairAvx512<false, false>, Rgb16RowPairAvx512<false, true>},
                    {Rgb16RowPairAvx512<true, false>, Rgb16RowPairAvx512<true, true>},
                    {Rgb24RowPairAvx512<false>, Rgb24RowPairAvx512<true>}});
}

}  // namespace zoduva

#else

namespace zoduva {

void FillSse2Kernels(KernelTable&) {}
void FillAvx2Kernels(KernelTable&) {}
void FillAvx512Kernels(KernelTable&) {}

}  // namespace zoduva

#endif
