// YCbCr to RGB by table lookup: full-range ITU-R BT.601 (the JFIF
// coefficients 1.402, 0.34414, 0.71414, 1.772), chroma centred on 128, luma
// unscaled. A colour component is ClampTable[Y + contributions]; the chroma
// contributions are looked up once per 2x2 group, so the per-pixel work is
// additions and lookups only.
#pragma once

#include <cstdint>

namespace zoduva {

struct CbContribution {
    int32_t green;
    int32_t blue;
};

struct CrContribution {
    int32_t green;
    int32_t red;
};

inline constexpr int32_t kClampLowest = -300;
inline constexpr int32_t kClampHighest = 499;
inline constexpr int32_t kChromaLowest = -70;
inline constexpr int32_t kChromaHighest = 329;

inline constexpr int32_t kClampEntries = kClampHighest - kClampLowest + 1;
inline constexpr int32_t kChromaEntries = kChromaHighest - kChromaLowest + 1;

struct ColourTableSet {
    uint8_t clamp[kClampEntries];
    CbContribution cb[kChromaEntries];
    CrContribution cr[kChromaEntries];
};

namespace colour_detail {

// Floating values become integers by truncation toward zero, never by
// rounding: the table contents depend on it (CrTable[0].red is -179, not
// -180; ClampTable[0] is 1, not 0).
constexpr int32_t TruncateTowardZero(double value) { return static_cast<int32_t>(value); }

}  // namespace colour_detail

// The three tables, worked out by the compiler (and by the tests at run
// time, to show both give the same).
constexpr ColourTableSet BuildColourTables() {
    ColourTableSet tables{};
    // ClampTable[i] = clip(trunc((i - 128) + 0.5) + 128, 0, 255). The
    // truncation moves every entry from 0 to 127 up by one, so entries 127
    // and 128 both hold 128; the range -300..499 holds every sum of a luma
    // sample, the chroma contributions and the 16-bit rounding constants.
    for (int32_t i = kClampLowest; i <= kClampHighest; ++i) {
        const int32_t t = colour_detail::TruncateTowardZero(static_cast<double>(i - 128) + 0.5) + 128;
        tables.clamp[i - kClampLowest] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
    // Each chroma contribution is trunc(coefficient x (k - 128)). Every exact
    // product lies at least 0.00002 away from an integer unless it is 0, so
    // any IEEE double evaluation gives the same integers.
    for (int32_t k = kChromaLowest; k <= kChromaHighest; ++k) {
        const double d = static_cast<double>(k - 128);
        tables.cr[k - kChromaLowest] = CrContribution{colour_detail::TruncateTowardZero(-0.71414 * d),
                                                      colour_detail::TruncateTowardZero(1.402 * d)};
        tables.cb[k - kChromaLowest] = CbContribution{colour_detail::TruncateTowardZero(-0.34414 * d),
                                                      colour_detail::TruncateTowardZero(1.772 * d)};
    }
    return tables;
}

inline constexpr ColourTableSet kColourTables = BuildColourTables();

inline constexpr const auto& ClampTableEntries = kColourTables.clamp;
inline constexpr const auto& CbTableEntries = kColourTables.cb;
inline constexpr const auto& CrTableEntries = kColourTables.cr;

// A table addressed by the value it is indexed with, from lowest up, so
// that a negative sum is an ordinary index.
template <typename Entry, int32_t Lowest>
struct OffsetTable {
    const Entry* entries;
    constexpr const Entry& operator[](int32_t index) const { return entries[index - Lowest]; }
};

inline constexpr OffsetTable<uint8_t, kClampLowest> ClampTable{kColourTables.clamp};
inline constexpr OffsetTable<CbContribution, kChromaLowest> CbTable{kColourTables.cb};
inline constexpr OffsetTable<CrContribution, kChromaLowest> CrTable{kColourTables.cr};

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// The reference colour of one sample triple, by the three lookups every
// output format is defined by.
constexpr Rgb ReferenceColour(int32_t y, int32_t u, int32_t v) {
    return Rgb{ClampTable[y + CrTable[v].red],
               ClampTable[y + CbTable[u].green + CrTable[v].green],
               ClampTable[y + CbTable[u].blue]};
}

}  // namespace zoduva
