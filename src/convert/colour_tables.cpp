#include "convert/colour_tables.h"

namespace zoduva {

uint8_t ClampTableEntries[kClampHighest - kClampLowest + 1];
CbContribution CbTableEntries[kChromaHighest - kChromaLowest + 1];
CrContribution CrTableEntries[kChromaHighest - kChromaLowest + 1];

namespace {

// Floating values become integers by truncation toward zero, never by
// rounding: the table contents depend on it (CrTable[0].red is -179, not
// -180; ClampTable[0] is 1, not 0).
int32_t TruncateTowardZero(double value) { return static_cast<int32_t>(value); }

}  // namespace

void BuildColourTables() {
    // ClampTable[i] = clip(trunc((i - 128) + 0.5) + 128, 0, 255). The
    // truncation moves every entry from 0 to 127 up by one, so entries 127
    // and 128 both hold 128; the range -300..499 holds every sum of a luma
    // sample, the chroma contributions and the 16-bit rounding constants.
    for (int32_t i = kClampLowest; i <= kClampHighest; ++i) {
        const int32_t t = TruncateTowardZero(static_cast<double>(i - 128) + 0.5) + 128;
        ClampTableEntries[i - kClampLowest] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
    // Each chroma contribution is trunc(coefficient x (k - 128)). Every exact
    // product lies at least 0.00002 away from an integer unless it is 0, so
    // any IEEE double evaluation gives the same integers.
    for (int32_t k = kChromaLowest; k <= kChromaHighest; ++k) {
        const double d = static_cast<double>(k - 128);
        CrTableEntries[k - kChromaLowest] = CrContribution{TruncateTowardZero(-0.71414 * d),
                                                           TruncateTowardZero(1.402 * d)};
        CbTableEntries[k - kChromaLowest] = CbContribution{TruncateTowardZero(-0.34414 * d),
                                                           TruncateTowardZero(1.772 * d)};
    }
}

}  // namespace zoduva
