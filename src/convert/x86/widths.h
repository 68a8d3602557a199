// The vector widths the x86 kernels are written over: 128 bits (SSE2),
// 256 (AVX2) and 512 (AVX-512 BW with VBMI). Each width is one record of
// its facts (W128, W256, W512: groups a step, loads, stores, how bytes
// become 24-bit pixels and 16-bit words) plus overloads of the few
// operations the steps use, so row_steps.h writes each step once for every
// width.
//
// Included only by the files of one instruction set each, after they name
// their namespace (ZODUVA_X86_LEVEL): everything here is compiled with that
// file's flags and belongs to that level alone, so the linker can never
// hand one level's copy of an inline function to another. A width appears
// only where the file's flags allow it (W256 needs __AVX2__, W512
// __AVX512BW__ and __AVX512VBMI__); AVX2 ends a run at 128 bits.
#pragma once

#ifndef ZODUVA_X86_LEVEL
#error "widths.h belongs to one instruction set's file: define ZODUVA_X86_LEVEL first"
#endif

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

// The vector types carry attributes a template argument drops (may_alias
// and alignment); the steps pass vectors by value, where neither matters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// Every step is inlined into its row-pair loop, whatever the compiler's
// estimate: a step's vectors then stay in registers across the loop.
#define ZODUVA_STEP inline __attribute__((always_inline))

namespace zoduva::ZODUVA_X86_LEVEL {

// Constants of a vector type: Splat16<__m256i>(4).
template <class Vec> Vec Splat8(uint8_t x);
template <class Vec> Vec Splat16(int16_t x);
template <class Vec> Vec Splat32(uint32_t x);

// Two vectors of one step, in the order they are stored.
template <class Vec> struct Pair {
    Vec first, second;
};

// ---- 128 bits ----

template <> inline __m128i Splat8<__m128i>(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
template <> inline __m128i Splat16<__m128i>(int16_t x) { return _mm_set1_epi16(x); }
template <> inline __m128i Splat32<__m128i>(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }

inline __m128i Add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i MulHi16(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
template <int N> __m128i ShiftRight16(__m128i a) { return _mm_srli_epi16(a, N); }
template <int N> __m128i ShiftLeft16(__m128i a) { return _mm_slli_epi16(a, N); }
template <int N> __m128i ShiftRightSigned16(__m128i a) { return _mm_srai_epi16(a, N); }
inline __m128i AddSaturated8(__m128i a, __m128i b) { return _mm_adds_epu8(a, b); }
inline __m128i SubSaturated8(__m128i a, __m128i b) { return _mm_subs_epu8(a, b); }
inline __m128i Max8(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
inline __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
// (mask & a) | (~mask & b), bit by bit.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i InterleaveLow8(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
inline __m128i InterleaveHigh8(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
inline __m128i InterleaveLow16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
inline __m128i InterleaveHigh16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
inline __m128i PackSaturated16(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }

// A constant the compiler must not see through: GCC turns a signed compare
// with a known -1 into a minimum and a compare, one operation more, and
// folds constants into others that it then rebuilds every step.
template <class Vec>
inline Vec Opaque(Vec x) {
    __asm__("" : "+v"(x));
    return x;
}

// Byte masks below 512 bits are vectors of 0 or 0xFF.
inline __m128i Below128(__m128i x) { return _mm_cmpgt_epi8(x, Opaque(_mm_set1_epi8(-1))); }
inline __m128i PlusOneWhere(__m128i x, __m128i mask) { return _mm_sub_epi8(x, mask); }

// Twelve bytes of each 32-bit lane's B G R, packed at the bottom: four
// pixels, 0 in the top four bytes.
inline __m128i PackThreeBytePixels(__m128i pixels) {
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
    // Each 64-bit lane: pixel 0 in bytes 0..2, pixel 1 in bytes 3..5.
    const __m128i lanes = _mm_or_si128(_mm_and_si128(pixels, first), _mm_srli_epi64(_mm_and_si128(pixels, second), 8));
    const __m128i low = _mm_set_epi32(0, 0, 0x0000FFFF, static_cast<int>(0xFFFFFFFFu));
    return _mm_or_si128(_mm_and_si128(lanes, low), _mm_andnot_si128(low, _mm_srli_si128(lanes, 2)));
}

// The words of pixels from their low and high bytes, stored in order (each
// word twice at 2x), by in-lane unpacks; defined after every width's
// operations, which it uses.
template <class W, bool Zoom>
void StoreWordBytesByUnpacks(uint8_t* out, typename W::Vec low, typename W::Vec high, int32_t outBytes);
// Bytes, each twice, in order: two pieces.
template <class W>
void StoreDoubledBytesByUnpacks(uint8_t* out, typename W::Vec bytes, int32_t outBytes);

struct W128 {
    using Vec = __m128i;
    static constexpr int32_t kGroups = 8;
    // A step covers all of kGroups or nothing: a shorter end goes on.
    static constexpr bool kPartialSteps = false;

    // kGroups chroma samples as 16-bit words.
    ZODUVA_STEP static Vec LoadChromaWords(const uint8_t* c, int32_t) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)), _mm_setzero_si128());
    }
    ZODUVA_STEP static Vec LoadLuma(const uint8_t* y, int32_t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(y)); }
    ZODUVA_STEP static void StorePiece(uint8_t* out, int piece, Vec bytes, int32_t) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * piece), bytes);
    }
    // The unpacks of one register leave their results in order.
    ZODUVA_STEP static Pair<Vec> InOrder(Vec low, Vec high) { return {low, high}; }

    template <bool Zoom>
    ZODUVA_STEP static void StoreWordBytes(uint8_t* out, Vec low, Vec high, int32_t outBytes) {
        StoreWordBytesByUnpacks<W128, Zoom>(out, low, high, outBytes);
    }
    ZODUVA_STEP static void StoreDoubledBytes(uint8_t* out, Vec bytes, int32_t outBytes) {
        StoreDoubledBytesByUnpacks<W128>(out, bytes, outBytes);
    }

    // 16 pixels of B G R bytes (each pixel twice at 2x): the components
    // interleaved by unpacks into 32-bit pixels, then packed to 12 bytes
    // each four; every 16-byte store but the last is overwritten in part
    // by the next, the last writes exactly its 12 bytes.
    template <bool Zoom>
    ZODUVA_STEP static void StoreBgr(uint8_t* out, Vec blue, Vec green, Vec red, int32_t) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bgLow = _mm_unpacklo_epi8(blue, green), bgHigh = _mm_unpackhi_epi8(blue, green);
        const __m128i rLow = _mm_unpacklo_epi8(red, zero), rHigh = _mm_unpackhi_epi8(red, zero);
        const __m128i quads[4] = {_mm_unpacklo_epi16(bgLow, rLow), _mm_unpackhi_epi16(bgLow, rLow),
                                  _mm_unpacklo_epi16(bgHigh, rHigh), _mm_unpackhi_epi16(bgHigh, rHigh)};
        constexpr int kPieces = Zoom ? 8 : 4;
        __m128i pieces[kPieces];
        for (int i = 0; i < 4; ++i) {
            if constexpr (Zoom) {
                pieces[2 * i] = PackThreeBytePixels(_mm_unpacklo_epi32(quads[i], quads[i]));
                pieces[2 * i + 1] = PackThreeBytePixels(_mm_unpackhi_epi32(quads[i], quads[i]));
            } else {
                pieces[i] = PackThreeBytePixels(quads[i]);
            }
        }
        for (int i = 0; i + 1 < kPieces; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * i), pieces[i]);
        uint8_t* last = out + 12 * (kPieces - 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(last), pieces[kPieces - 1]);
        const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(pieces[kPieces - 1], 8));
        std::memcpy(last + 8, &tail, 4);
    }
};

// ---- 256 bits ----
#if defined(__AVX2__)

template <> inline __m256i Splat8<__m256i>(uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
template <> inline __m256i Splat16<__m256i>(int16_t x) { return _mm256_set1_epi16(x); }
template <> inline __m256i Splat32<__m256i>(uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); }

inline __m256i Add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i Sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i MulHi16(__m256i a, __m256i b) { return _mm256_mulhi_epi16(a, b); }
template <int N> __m256i ShiftRight16(__m256i a) { return _mm256_srli_epi16(a, N); }
template <int N> __m256i ShiftLeft16(__m256i a) { return _mm256_slli_epi16(a, N); }
template <int N> __m256i ShiftRightSigned16(__m256i a) { return _mm256_srai_epi16(a, N); }
inline __m256i AddSaturated8(__m256i a, __m256i b) { return _mm256_adds_epu8(a, b); }
inline __m256i SubSaturated8(__m256i a, __m256i b) { return _mm256_subs_epu8(a, b); }
inline __m256i Max8(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i Select(__m256i mask, __m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_and_si256(mask, a), _mm256_andnot_si256(mask, b));
}
inline __m256i InterleaveLow8(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
inline __m256i InterleaveHigh8(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }
inline __m256i InterleaveLow16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
inline __m256i InterleaveHigh16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
inline __m256i PackSaturated16(__m256i a, __m256i b) { return _mm256_packus_epi16(a, b); }

inline __m256i Below128(__m256i x) { return _mm256_cmpgt_epi8(x, Opaque(_mm256_set1_epi8(-1))); }
inline __m256i PlusOneWhere(__m256i x, __m256i mask) { return _mm256_sub_epi8(x, mask); }

// The 24-bit interleave of 16 pixels a 128-bit half: output byte o of a
// half's 48 (96 at 2x) holds component o mod 3 of pixel o / 3 (o / 6). In
// 16-byte piece k, position p, that is component (k + p) mod 3, as 16 is 1
// mod 3: for each component and position one piece of every three uses it.
// So one byte shuffle of a component puts every byte it gives a run of
// three pieces at its position, and each piece is two blends of the three
// shuffled components by the position's class, p mod 3.
struct BgrShuffles {
    uint8_t pixel[2][3][32];  // [run of three pieces][component], the 16-byte mask twice
};

constexpr BgrShuffles MakeBgrShuffles(bool zoom) {
    BgrShuffles shuffles{};
    const int bytesPerPixel = zoom ? 6 : 3;
    for (int run = 0; run < 2; ++run) {
        for (int component = 0; component < 3; ++component) {
            for (int i = 0; i < 32; ++i) {
                const int p = i % 16;
                const int piece = 3 * run + ((component - p) % 3 + 3) % 3;
                shuffles.pixel[run][component][i] = static_cast<uint8_t>((16 * piece + p) / bytesPerPixel % 16);
            }
        }
    }
    return shuffles;
}

inline constexpr BgrShuffles kBgrShuffles1x = MakeBgrShuffles(false);
inline constexpr BgrShuffles kBgrShuffles2x = MakeBgrShuffles(true);

// 0xFF at the positions of class 1 and of class 2, in both halves.
struct PositionClasses {
    uint8_t one[32], two[32];
};

constexpr PositionClasses MakePositionClasses() {
    PositionClasses classes{};
    for (int i = 0; i < 32; ++i) {
        classes.one[i] = i % 16 % 3 == 1 ? 0xFF : 0;
        classes.two[i] = i % 16 % 3 == 2 ? 0xFF : 0;
    }
    return classes;
}

inline constexpr PositionClasses kPositionClasses = MakePositionClasses();

struct W256 {
    using Vec = __m256i;
    static constexpr int32_t kGroups = 16;
    static constexpr bool kPartialSteps = false;

    ZODUVA_STEP static Vec LoadChromaWords(const uint8_t* c, int32_t) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    }
    ZODUVA_STEP static Vec LoadLuma(const uint8_t* y, int32_t) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)); }
    ZODUVA_STEP static void StorePiece(uint8_t* out, int piece, Vec bytes, int32_t) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * piece), bytes);
    }
    // The unpacks work within 128-bit halves: low holds quarters 0 and 2 of
    // the result, high 1 and 3.
    ZODUVA_STEP static Pair<Vec> InOrder(Vec low, Vec high) {
        return {_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31)};
    }

    template <bool Zoom>
    ZODUVA_STEP static void StoreWordBytes(uint8_t* out, Vec low, Vec high, int32_t outBytes) {
        StoreWordBytesByUnpacks<W256, Zoom>(out, low, high, outBytes);
    }
    ZODUVA_STEP static void StoreDoubledBytes(uint8_t* out, Vec bytes, int32_t outBytes) {
        StoreDoubledBytesByUnpacks<W256>(out, bytes, outBytes);
    }

    // 32 pixels: each half's 16 by the interleave of BgrShuffles, pieces
    // paired across halves into 32-byte stores (pixels 0..15 from out,
    // 16..31 from out + 48, or + 96 at 2x).
    template <bool Zoom>
    ZODUVA_STEP static void StoreBgr(uint8_t* out, Vec blue, Vec green, Vec red, int32_t) {
        const BgrShuffles& shuffles = Zoom ? kBgrShuffles2x : kBgrShuffles1x;
        const __m256i one = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPositionClasses.one));
        const __m256i two = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPositionClasses.two));
        constexpr int kRuns = Zoom ? 2 : 1;
        __m256i pieces[3 * kRuns];
        for (int run = 0; run < kRuns; ++run) {
            const auto* masks = reinterpret_cast<const __m256i*>(shuffles.pixel[run]);
            const __m256i b = _mm256_shuffle_epi8(blue, _mm256_loadu_si256(masks));
            const __m256i g = _mm256_shuffle_epi8(green, _mm256_loadu_si256(masks + 1));
            const __m256i r = _mm256_shuffle_epi8(red, _mm256_loadu_si256(masks + 2));
            pieces[3 * run] = _mm256_blendv_epi8(_mm256_blendv_epi8(b, g, one), r, two);
            pieces[3 * run + 1] = _mm256_blendv_epi8(_mm256_blendv_epi8(g, r, one), b, two);
            pieces[3 * run + 2] = _mm256_blendv_epi8(_mm256_blendv_epi8(r, b, one), g, two);
        }
        auto* to = reinterpret_cast<__m256i*>(out);
        if constexpr (Zoom) {
            for (int pair = 0; pair < 3; ++pair) {
                _mm256_storeu_si256(to + pair, _mm256_permute2x128_si256(pieces[2 * pair], pieces[2 * pair + 1], 0x20));
                _mm256_storeu_si256(to + 3 + pair,
                                    _mm256_permute2x128_si256(pieces[2 * pair], pieces[2 * pair + 1], 0x31));
            }
        } else {
            _mm256_storeu_si256(to, _mm256_permute2x128_si256(pieces[0], pieces[1], 0x20));
            _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(pieces[2], pieces[0], 0x30));
            _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(pieces[1], pieces[2], 0x31));
        }
    }
};

#endif  // __AVX2__

// ---- 512 bits ----
#if defined(__AVX512BW__) && defined(__AVX512VBMI__)

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector
// and then warn about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <> inline __m512i Splat8<__m512i>(uint8_t x) { return _mm512_set1_epi8(static_cast<char>(x)); }
template <> inline __m512i Splat16<__m512i>(int16_t x) { return _mm512_set1_epi16(x); }
template <> inline __m512i Splat32<__m512i>(uint32_t x) { return _mm512_set1_epi32(static_cast<int32_t>(x)); }

inline __m512i Add16(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
inline __m512i Sub16(__m512i a, __m512i b) { return _mm512_sub_epi16(a, b); }
inline __m512i MulHi16(__m512i a, __m512i b) { return _mm512_mulhi_epi16(a, b); }
template <int N> __m512i ShiftRight16(__m512i a) { return _mm512_srli_epi16(a, N); }
template <int N> __m512i ShiftLeft16(__m512i a) { return _mm512_slli_epi16(a, N); }
template <int N> __m512i ShiftRightSigned16(__m512i a) { return _mm512_srai_epi16(a, N); }
inline __m512i AddSaturated8(__m512i a, __m512i b) { return _mm512_adds_epu8(a, b); }
inline __m512i SubSaturated8(__m512i a, __m512i b) { return _mm512_subs_epu8(a, b); }
inline __m512i Max8(__m512i a, __m512i b) { return _mm512_max_epu8(a, b); }
inline __m512i And(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
inline __m512i Or(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
inline __m512i Select(__m512i mask, __m512i a, __m512i b) { return _mm512_ternarylogic_epi32(mask, a, b, 0xCA); }
inline __m512i InterleaveLow8(__m512i a, __m512i b) { return _mm512_unpacklo_epi8(a, b); }
inline __m512i InterleaveHigh8(__m512i a, __m512i b) { return _mm512_unpackhi_epi8(a, b); }
inline __m512i InterleaveLow16(__m512i a, __m512i b) { return _mm512_unpacklo_epi16(a, b); }
inline __m512i InterleaveHigh16(__m512i a, __m512i b) { return _mm512_unpackhi_epi16(a, b); }
inline __m512i PackSaturated16(__m512i a, __m512i b) { return _mm512_packus_epi16(a, b); }

// Byte masks at 512 bits are mask registers.
inline __mmask64 Below128(__m512i x) { return _mm512_cmplt_epu8_mask(x, _mm512_set1_epi8(static_cast<char>(128))); }
inline __m512i PlusOneWhere(__m512i x, __mmask64 mask) { return _mm512_mask_add_epi8(x, mask, x, _mm512_set1_epi8(1)); }

// Byte permutations that interleave 64 blue, green and red bytes into B G R
// pixels, each pixel twice at 2x: for each 64-byte piece, an index into
// blue (0..63) or green (64..127), and an index into red with the mask of
// the bytes red fills.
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

inline constexpr BgrPermutations kBgrPermutations1x = MakeBgrPermutations(false);
inline constexpr BgrPermutations kBgrPermutations2x = MakeBgrPermutations(true);

// Byte permutations that make 64 pixels' words from their low bytes (0..63)
// and high bytes (64..127), each word twice at 2x: one per 64-byte piece.
struct WordPermutations {
    uint8_t index[4][64];
};

constexpr WordPermutations MakeWordPermutations(bool zoom) {
    WordPermutations permutations{};
    const int bytesPerPixel = zoom ? 4 : 2;
    for (int piece = 0; piece < 4; ++piece) {
        for (int i = 0; i < 64; ++i) {
            const int at = 64 * piece + i;
            const int pixel = at / bytesPerPixel % 64;
            permutations.index[piece][i] = static_cast<uint8_t>(at % 2 == 0 ? pixel : 64 + pixel);
        }
    }
    return permutations;
}

inline constexpr WordPermutations kWordPermutations1x = MakeWordPermutations(false);
inline constexpr WordPermutations kWordPermutations2x = MakeWordPermutations(true);

struct W512 {
    using Vec = __m512i;
    static constexpr int32_t kGroups = 32;
    // The last step of a run loads and stores under masks: only the run's
    // samples are read and only its pixels written.
    static constexpr bool kPartialSteps = true;

    ZODUVA_STEP static Vec LoadChromaWords(const uint8_t* c, int32_t groups) {
        const __m256i bytes = groups >= kGroups
                                  ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c))
                                  : _mm512_castsi512_si256(_mm512_maskz_loadu_epi8((__mmask64{1} << groups) - 1, c));
        return _mm512_cvtepu8_epi16(bytes);
    }
    ZODUVA_STEP static Vec LoadLuma(const uint8_t* y, int32_t groups) {
        return groups >= kGroups ? _mm512_loadu_si512(y) : _mm512_maskz_loadu_epi8((__mmask64{1} << (2 * groups)) - 1, y);
    }
    // The 64 bytes of piece i of a step's output whose first outBytes bytes
    // belong to the run (all of them but in the run's last step). Rows of
    // 1056 bytes (352 pixels of 24 bits) start 32 bytes off a 64-byte line
    // every other row: there two 32-byte stores, each within a line, where
    // one 64-byte store would split across lines.
    ZODUVA_STEP static void StorePiece(uint8_t* out, int piece, Vec bytes, int32_t outBytes) {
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
    // The unpacks work within 128-bit lanes: lane l of low and lane l of
    // high side by side.
    ZODUVA_STEP static Pair<Vec> InOrder(Vec low, Vec high) {
        return {_mm512_permutex2var_epi64(low, _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0), high),
                _mm512_permutex2var_epi64(low, _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4), high)};
    }

    // 64 pixels' words, each piece one two-source byte permutation.
    template <bool Zoom>
    ZODUVA_STEP static void StoreWordBytes(uint8_t* out, Vec low, Vec high, int32_t outBytes) {
        const WordPermutations& permutations = Zoom ? kWordPermutations2x : kWordPermutations1x;
        constexpr int kPieces = Zoom ? 4 : 2;
#pragma GCC unroll 4
        for (int piece = 0; piece < kPieces; ++piece) {
            StorePiece(out, piece, _mm512_permutex2var_epi8(low, _mm512_loadu_si512(permutations.index[piece]), high),
                       outBytes);
        }
    }

    // 64 bytes, each twice: one byte permutation a piece.
    ZODUVA_STEP static void StoreDoubledBytes(uint8_t* out, Vec bytes, int32_t outBytes) {
        const __m512i first = _mm512_set_epi8(31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23,
                                              22, 22, 21, 21, 20, 20, 19, 19, 18, 18, 17, 17, 16, 16, 15, 15, 14, 14,
                                              13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3,
                                              2, 2, 1, 1, 0, 0);
        StorePiece(out, 0, _mm512_permutexvar_epi8(first, bytes), outBytes);
        StorePiece(out, 1, _mm512_permutexvar_epi8(_mm512_add_epi8(first, _mm512_set1_epi8(32)), bytes), outBytes);
    }

    // 64 pixels interleaved by byte permutations, piece by piece.
    template <bool Zoom>
    ZODUVA_STEP static void StoreBgr(uint8_t* out, Vec blue, Vec green, Vec red, int32_t outBytes) {
        const BgrPermutations& permutations = Zoom ? kBgrPermutations2x : kBgrPermutations1x;
        constexpr int kPieces = Zoom ? 6 : 3;
#pragma GCC unroll 6
        for (int piece = 0; piece < kPieces; ++piece) {
            const __m512i blueGreen =
                _mm512_permutex2var_epi8(blue, _mm512_loadu_si512(permutations.blueGreen[piece]), green);
            const __m512i bytes = _mm512_mask_permutexvar_epi8(blueGreen, permutations.redMask[piece],
                                                               _mm512_loadu_si512(permutations.red[piece]), red);
            StorePiece(out, piece, bytes, outBytes);
        }
    }
};

#pragma GCC diagnostic pop

#endif  // __AVX512BW__ && __AVX512VBMI__

// In-lane unpacks of the low and high bytes, put in order by InOrder.
template <class W, bool Zoom>
ZODUVA_STEP void StoreWordBytesByUnpacks(uint8_t* out, typename W::Vec low,
                                                                   typename W::Vec high, int32_t outBytes) {
    const Pair<typename W::Vec> words = W::InOrder(InterleaveLow8(low, high), InterleaveHigh8(low, high));
    if constexpr (Zoom) {
        const typename W::Vec parts[2] = {words.first, words.second};
        for (int i = 0; i < 2; ++i) {
            const Pair<typename W::Vec> doubled =
                W::InOrder(InterleaveLow16(parts[i], parts[i]), InterleaveHigh16(parts[i], parts[i]));
            W::StorePiece(out, 2 * i, doubled.first, outBytes);
            W::StorePiece(out, 2 * i + 1, doubled.second, outBytes);
        }
    } else {
        W::StorePiece(out, 0, words.first, outBytes);
        W::StorePiece(out, 1, words.second, outBytes);
    }
}

template <class W>
ZODUVA_STEP void StoreDoubledBytesByUnpacks(uint8_t* out, typename W::Vec bytes, int32_t outBytes) {
    const Pair<typename W::Vec> doubled = W::InOrder(InterleaveLow8(bytes, bytes), InterleaveHigh8(bytes, bytes));
    W::StorePiece(out, 0, doubled.first, outBytes);
    W::StorePiece(out, 1, doubled.second, outBytes);
}

}  // namespace zoduva::ZODUVA_X86_LEVEL

#pragma GCC diagnostic pop
