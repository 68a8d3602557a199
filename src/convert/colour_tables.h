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

extern uint8_t ClampTableEntries[kClampHighest - kClampLowest + 1];
extern CbContribution CbTableEntries[kChromaHighest - kChromaLowest + 1];
extern CrContribution CrTableEntries[kChromaHighest - kChromaLowest + 1];

// The tables are addressed through their entry 0, so that a negative sum is
// an ordinary offset.
inline constexpr const uint8_t* ClampTable = ClampTableEntries - kClampLowest;
inline constexpr const CbContribution* CbTable = CbTableEntries - kChromaLowest;
inline constexpr const CrContribution* CrTable = CrTableEntries - kChromaLowest;

// Fills all three tables; every call writes the same values.
void BuildColourTables();

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// The reference colour of one sample triple, by the three lookups every
// output format is defined by.
inline Rgb ReferenceColour(int32_t y, int32_t u, int32_t v) {
    return Rgb{ClampTable[y + CrTable[v].red],
               ClampTable[y + CbTable[u].green + CrTable[v].green],
               ClampTable[y + CbTable[u].blue]};
}

}  // namespace zoduva
