// The x86 kernels, written once over the vector widths of widths.h: one
// step per format and one row-pair loop, instantiated by each instruction
// set's file (sse2.cpp, avx2.cpp, avx512.cpp) inside its own namespace.
// Each kernel is byte-identical to its reference twin in kernels_c.cpp. It
// computes what the tables hold instead of looking it up, by exact integer
// forms that the kernel tests prove equal to the tables over every entry:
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
// The terms are worked out in 16-bit lanes (every sum lies within
// -300..499), then each pixel's component in saturating bytes: a term
// becomes two byte offsets, what to add and what to subtract (one of them
// 0), and the luma byte moves by both.
#pragma once

#include "convert/x86/widths.h"

#include "convert/dither_palette.h"
#include "convert/kernels.h"

namespace zoduva::ZODUVA_X86_LEVEL {

// As in widths.h: attributes of vector types dropped as template
// arguments; and GCC 12's AVX-512 headers start some intrinsics from an
// undefined vector, then warn about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// floor(c x d) = w x d + (d x K >> 16) for every d in -128..127, with the
// signed multipliers K (kernels_test proves it against the tables):
//   1.402   = 1 + 26345 / 65536       red
//   1.772   = 2 - 14942 / 65536       blue
//   0.34414 = 22554 / 65536           green from Cb
//   0.71414 = 1 - 18734 / 65536       green from Cr
inline constexpr int16_t kRedK = 26345;
inline constexpr int16_t kBlueK = -14942;
inline constexpr int16_t kGreenCbK = 22554;
inline constexpr int16_t kGreenCrK = -18734;

// One step's samples: the chroma of W::kGroups groups as 16-bit words and
// the luma bytes of both rows. The last step of a run at a width with
// partial steps reads only the run's samples.
template <class W> struct Samples {
    typename W::Vec u, v, y0, y1;
};

template <class W>
ZODUVA_STEP Samples<W> LoadSamples(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                              int32_t groups) {
    return Samples<W>{W::LoadChromaWords(u, groups), W::LoadChromaWords(v, groups), W::LoadLuma(y0, groups),
                      W::LoadLuma(y1, groups)};
}

// The chroma terms of a step's groups, one group a 16-bit lane.
template <class Vec> struct Terms {
    Vec blue, green, red;
};

// The constants of the terms, made once before a run's loop and kept from
// the compiler, which would otherwise fold them into others and rebuild
// those every step when it runs short of registers.
template <class Vec> struct TermConstants {
    Vec centre = Opaque(Splat16<Vec>(128));
    Vec blue = Opaque(Splat16<Vec>(kBlueK)), red = Opaque(Splat16<Vec>(kRedK));
    Vec greenCb = Opaque(Splat16<Vec>(kGreenCbK)), greenCr = Opaque(Splat16<Vec>(kGreenCrK));
};

template <class Vec>
ZODUVA_STEP Terms<Vec> TermsOf(Vec u, Vec v, const TermConstants<Vec>& k) {
    const Vec du = Sub16(u, k.centre), dv = Sub16(v, k.centre);
    // -1 where d is negative: subtracting it turns floor into trunc.
    const Vec signU = ShiftRightSigned16<15>(du), signV = ShiftRightSigned16<15>(dv);
    Terms<Vec> t;
    t.blue = Sub16(Add16(Add16(du, du), MulHi16(du, k.blue)), signU);
    t.red = Sub16(Add16(dv, MulHi16(dv, k.red)), signV);
    const Vec greenCb = Sub16(MulHi16(du, k.greenCb), signU);
    const Vec greenCr = Sub16(Add16(dv, MulHi16(dv, k.greenCr)), signV);
    t.green = Sub16(Splat16<Vec>(0), Add16(greenCb, greenCr));
    return t;
}

// A component's term for every pixel as saturating byte offsets, one of
// them 0: what to add and what to subtract. The bytes sit where the luma
// bytes of their pixels do.
template <class Vec> struct ByteTerms {
    Vec add, subtract;
};

// The group terms plus extra, packed: in each 128-bit lane the 8 groups'
// add bytes, then their subtract bytes (the terms arrive one group a word,
// 8 groups a lane, in order).
template <class Vec>
ZODUVA_STEP Vec PackedTerms(Vec term, Vec extra) {
    const Vec sum = Add16(term, extra);
    return PackSaturated16(sum, Sub16(Splat16<Vec>(0), sum));
}

// Each group's packed bytes for both its pixels: a lane's 8 groups are the
// 16 pixels of the luma lane beside them.
template <class Vec>
ZODUVA_STEP ByteTerms<Vec> ForPixelBytes(Vec packed) {
    return ByteTerms<Vec>{InterleaveLow8(packed, packed), InterleaveHigh8(packed, packed)};
}

// Even pixels from one packing, odd pixels from the other: a checkerboard.
template <class Vec>
ZODUVA_STEP ByteTerms<Vec> ForPixelBytes(Vec evenPacked, Vec oddPacked) {
    return ByteTerms<Vec>{InterleaveLow8(evenPacked, oddPacked), InterleaveHigh8(evenPacked, oddPacked)};
}

// ClampTable[y + t] in bytes: y + t saturated to 0..255, plus one where
// that is below 128; then, where the sum is negative, down to 0 again: the
// saturated sum is 0 there and 1 after the raise, and what is subtracted
// exceeds y, so subtracting the excess (at least 1, and 0 wherever the sum
// is not negative) saturates to 0.
template <class Vec>
ZODUVA_STEP Vec ComponentBytes(Vec y, const ByteTerms<Vec>& t) {
    const Vec r = SubSaturated8(AddSaturated8(y, t.add), t.subtract);
    return SubSaturated8(PlusOneWhere(r, Below128(r)), SubSaturated8(t.subtract, y));
}

#if defined(__AVX512BW__)
// With mask registers the raise needs no correction: it applies where the
// saturated sum is below 128 and y is not under what is subtracted (the
// sum not negative), the second compare under the first's mask.
ZODUVA_STEP __m512i ComponentBytes(__m512i y, const ByteTerms<__m512i>& t) {
    const __m512i r = _mm512_subs_epu8(_mm512_adds_epu8(y, t.add), t.subtract);
    const __mmask64 notNegative = _mm512_cmpge_epu8_mask(y, t.subtract);
    const __mmask64 raised = _mm512_mask_cmplt_epu8_mask(notNegative, r, _mm512_set1_epi8(static_cast<char>(128)));
    return _mm512_mask_add_epi8(r, raised, r, _mm512_set1_epi8(1));
}
#endif

// ---- 24-bit ----

struct Rgb24 {
    static constexpr PixelFormat kFormat = PixelFormat::Rgb24;
    static constexpr int32_t kBytesPerGroup = 6;  // two pixels

    template <class W> struct Constants {
        TermConstants<typename W::Vec> terms;
        explicit Constants(int32_t /*ditherRow*/) {}
    };

    template <class W, bool Zoom>
    ZODUVA_STEP static void Step(const Samples<W>& in, const Constants<W>& c, uint8_t* out0, uint8_t* out1,
                                 int32_t outBytes) {
        using Vec = typename W::Vec;
        const Terms<Vec> t = TermsOf(in.u, in.v, c.terms);
        const Vec none = Splat16<Vec>(0);
        const ByteTerms<Vec> blue = ForPixelBytes(PackedTerms(t.blue, none)),
                             green = ForPixelBytes(PackedTerms(t.green, none)),
                             red = ForPixelBytes(PackedTerms(t.red, none));
        W::template StoreBgr<Zoom>(out0, ComponentBytes(in.y0, blue), ComponentBytes(in.y0, green),
                                   ComponentBytes(in.y0, red), outBytes);
        W::template StoreBgr<Zoom>(out1, ComponentBytes(in.y1, blue), ComponentBytes(in.y1, green),
                                   ComponentBytes(in.y1, red), outBytes);
    }
};

// ---- RGB555 / RGB565 ----

// The top bits RGB555/565 keep of ClampTable[s]: the clamp without its
// last step, as a negative sum's 1 (where ClampTable has 0) reaches no 5-
// or 6-bit field.
template <class Vec>
ZODUVA_STEP Vec Component16(Vec y, const ByteTerms<Vec>& t) {
    const Vec r = SubSaturated8(AddSaturated8(y, t.add), t.subtract);
    return PlusOneWhere(r, Below128(r));
}

// The two bytes of each pixel's word, from its component bytes:
//   565: high r7..r3 g7..g5, low g4..g2 b7..b3;
//   555: high 0 r7..r3 g7 g6, low g5..g3 b7..b3.
// 16-bit shifts move a neighbour's bits into a byte only where the
// selection (or the mask) leaves them out.
template <bool Is565, class Vec> struct WordBytes {
    Vec low, high;
};

template <bool Is565, class Vec>
ZODUVA_STEP WordBytes<Is565, Vec> PackWordBytes(Vec b, Vec g, Vec r) {
    if constexpr (Is565) {
        return {Select(Splat8<Vec>(0xE0), ShiftLeft16<3>(g), ShiftRight16<3>(b)),
                Select(Splat8<Vec>(0xF8), r, ShiftRight16<5>(g))};
    } else {
        return {Select(Splat8<Vec>(0xE0), ShiftLeft16<2>(g), ShiftRight16<3>(b)),
                And(Select(Splat8<Vec>(0x7C), ShiftRight16<1>(r), ShiftRight16<6>(g)), Splat8<Vec>(0x7F))};
    }
}

template <bool Is565>
struct Rgb16 {
    static constexpr PixelFormat kFormat = Is565 ? PixelFormat::Rgb565 : PixelFormat::Rgb555;
    static constexpr int32_t kBytesPerGroup = 4;

    template <class W, bool Zoom>
    ZODUVA_STEP static void Row(typename W::Vec y, const ByteTerms<typename W::Vec>& blue,
                                const ByteTerms<typename W::Vec>& green, const ByteTerms<typename W::Vec>& red,
                                uint8_t* out, int32_t outBytes) {
        const auto bytes = PackWordBytes<Is565>(Component16(y, blue), Component16(y, green), Component16(y, red));
        W::template StoreWordBytes<Zoom>(out, bytes.low, bytes.high, outBytes);
    }

    // Added to the terms: half a step for red and blue; for green the
    // checkerboard, its larger constant on the even pixels of the upper row
    // and the odd pixels of the lower row.
    template <class W> struct Constants {
        using Vec = typename W::Vec;
        TermConstants<Vec> terms;
        Vec redBlue = Opaque(Splat16<Vec>(4));
        Vec diagonal = Opaque(Splat16<Vec>(Is565 ? 3 : 6));
        Vec offDiagonal = Opaque(Splat16<Vec>(Is565 ? 1 : 2));
        explicit Constants(int32_t /*ditherRow*/) {}
    };

    template <class W, bool Zoom>
    ZODUVA_STEP static void Step(const Samples<W>& in, const Constants<W>& c, uint8_t* out0, uint8_t* out1,
                                 int32_t outBytes) {
        using Vec = typename W::Vec;
        const Terms<Vec> t = TermsOf(in.u, in.v, c.terms);
        const ByteTerms<Vec> blue = ForPixelBytes(PackedTerms(t.blue, c.redBlue)),
                             red = ForPixelBytes(PackedTerms(t.red, c.redBlue));
        const Vec diagonal = PackedTerms(t.green, c.diagonal), offDiagonal = PackedTerms(t.green, c.offDiagonal);
        Row<W, Zoom>(in.y0, blue, ForPixelBytes(diagonal, offDiagonal), red, out0, outBytes);
        Row<W, Zoom>(in.y1, blue, ForPixelBytes(offDiagonal, diagonal), red, out1, outBytes);
    }
};

// ---- 8-bit ----
//
// In bytes, each level by a saturating add and a saturating subtract whose
// saturation is the level's clamp: with an offset k added first, the sum
// saturates at 255 and the difference tops out at 255 - k - start, which k
// puts inside the top level's range; a difference below 0 stops at 0, the
// bottom level.
//   luma  clamp((y + d - 14) >> 4, 1, 14): k = 16, so y + d - 14 tops out
//         at 225 (level 14), and at least 16 (level 1);
//   Cb/Cr clamp((c + 2d - 80) >> 5, 0, 3): k = 48, so c + 2d - 80 tops
//         out at 127 (level 3).

inline constexpr int32_t kLumaDitherOffset = 16;
inline constexpr int32_t kChromaDitherOffset = 48;

// The dither bytes of each row mod 4, columns 0..3 (repeating: every step
// starts at a multiple of 16 pixels), plus the offsets: the luma dither and
// the chroma dither of the palette's tables; worked out by the compiler, so
// a kernel call only broadcasts them.
struct DitherPatterns {
    uint32_t luma[4], chroma[4];
};

constexpr DitherPatterns MakeDitherPatterns() {
    DitherPatterns patterns{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            patterns.luma[r] |= static_cast<uint32_t>(DitherMatrix[r][c] + kLumaDitherOffset) << (8 * c);
            patterns.chroma[r] |= static_cast<uint32_t>(ChromaDitherMatrix[r][c] + kChromaDitherOffset) << (8 * c);
        }
    }
    return patterns;
}

inline constexpr DitherPatterns kDitherPatterns = MakeDitherPatterns();

// Palette indices: the luma level at bits 4..7, Cb's at 2..3, Cr's at 0..1.
// The 16-bit shifts move bits across bytes only into bits the selections
// leave out.
template <class Vec>
ZODUVA_STEP Vec IndexBytes(Vec y, Vec u, Vec v, Vec lumaDither, Vec chromaDither) {
    const Vec luma = Max8(SubSaturated8(AddSaturated8(y, lumaDither), Splat8<Vec>(14 + kLumaDitherOffset)),
                          Splat8<Vec>(16));
    const Vec cb = SubSaturated8(AddSaturated8(u, chromaDither), Splat8<Vec>(80 + kChromaDitherOffset));
    const Vec cr = SubSaturated8(AddSaturated8(v, chromaDither), Splat8<Vec>(80 + kChromaDitherOffset));
    return Select(Splat8<Vec>(0xF0), luma, Select(Splat8<Vec>(0x0C), ShiftRight16<3>(cb), ShiftRight16<5>(cr)));
}

struct Palette8 {
    static constexpr PixelFormat kFormat = PixelFormat::Palette8;
    static constexpr int32_t kBytesPerGroup = 2;

    // Each row's dither bytes, for luma and (twice as large) for chroma.
    template <class W> struct Constants {
        typename W::Vec upperLuma, upperChroma, lowerLuma, lowerChroma;
        explicit Constants(int32_t ditherRow)
            : upperLuma(Splat32<typename W::Vec>(kDitherPatterns.luma[ditherRow & 3])),
              upperChroma(Splat32<typename W::Vec>(kDitherPatterns.chroma[ditherRow & 3])),
              lowerLuma(Splat32<typename W::Vec>(kDitherPatterns.luma[(ditherRow + 1) & 3])),
              lowerChroma(Splat32<typename W::Vec>(kDitherPatterns.chroma[(ditherRow + 1) & 3])) {}
    };

    template <class W, bool Zoom>
    ZODUVA_STEP static void Row(typename W::Vec indices, uint8_t* out, int32_t outBytes) {
        if constexpr (Zoom) {
            W::StoreDoubledBytes(out, indices, outBytes);
        } else {
            W::StorePiece(out, 0, indices, outBytes);
        }
    }

    template <class W, bool Zoom>
    ZODUVA_STEP static void Step(const Samples<W>& in, const Constants<W>& c, uint8_t* out0, uint8_t* out1,
                                 int32_t outBytes) {
        using Vec = typename W::Vec;
        // Each chroma word's byte twice: the chroma of both pixels of a group.
        const Vec us = Or(in.u, ShiftLeft16<8>(in.u)), vs = Or(in.v, ShiftLeft16<8>(in.v));
        Row<W, Zoom>(IndexBytes(in.y0, us, vs, c.upperLuma, c.upperChroma), out0, outBytes);
        Row<W, Zoom>(IndexBytes(in.y1, us, vs, c.lowerLuma, c.lowerChroma), out1, outBytes);
    }
};

// ---- The row pair ----

// Whole steps of the width, then the end of the run: under masks where the
// width allows it, else at the next narrower width, and at the narrowest by
// the reference twin. Every kernel thus takes any group count and reads and
// writes nothing outside its rows. Steps are 16 pixels or more, so the
// dither's column phase is 0 at every step and at the twin's start.
template <class Format, class W, bool Zoom>
void RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0, uint8_t* out1,
             int32_t groups, int32_t ditherRow);

template <class W> struct NarrowerOf;
template <> struct NarrowerOf<W128> {
    using Type = void;
};
#if defined(__AVX2__)
template <> struct NarrowerOf<W256> {
    using Type = W128;
};
#endif

template <class Format, class W, bool Zoom>
void RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0, uint8_t* out1,
             int32_t groups, int32_t ditherRow) {
    constexpr int32_t kGroups = W::kGroups;
    constexpr int32_t kStepBytes = kGroups * Format::kBytesPerGroup * (Zoom ? 2 : 1);
    const typename Format::template Constants<W> constants(ditherRow);
    int32_t k = 0;
    for (; k + kGroups <= groups; k += kGroups) {
        Format::template Step<W, Zoom>(LoadSamples<W>(y0, y1, u, v, kGroups), constants, out0, out1, kStepBytes);
        y0 += 2 * kGroups, y1 += 2 * kGroups, u += kGroups, v += kGroups, out0 += kStepBytes, out1 += kStepBytes;
    }
    const int32_t rest = groups - k;
    if (rest == 0) return;
    if constexpr (W::kPartialSteps) {
        Format::template Step<W, Zoom>(LoadSamples<W>(y0, y1, u, v, rest), constants, out0, out1,
                                       rest * kStepBytes / kGroups);
    } else if constexpr (std::is_void_v<typename NarrowerOf<W>::Type>) {
        ReferenceKernel(Format::kFormat, Zoom)(y0, y1, u, v, out0, out1, rest, ditherRow);
    } else {
        RowPair<Format, typename NarrowerOf<W>::Type, Zoom>(y0, y1, u, v, out0, out1, rest, ditherRow);
    }
}

// The kernels of a width, for the kernel table.
template <class W>
constexpr LevelKernels KernelsOfWidth() {
    return LevelKernels{{RowPair<Palette8, W, false>, RowPair<Palette8, W, true>},
                        {RowPair<Rgb16<false>, W, false>, RowPair<Rgb16<false>, W, true>},
                        {RowPair<Rgb16<true>, W, false>, RowPair<Rgb16<true>, W, true>},
                        {RowPair<Rgb24, W, false>, RowPair<Rgb24, W, true>}};
}

#pragma GCC diagnostic pop

}  // namespace zoduva::ZODUVA_X86_LEVEL
