/*
 * Checks the precomputed colour-conversion tables against worked values: the clamp table, the
 * per-chroma contribution tables, the reference YUV-to-RGB colour, the index range every
 * conversion sum stays within, and that a run-time build of the tables matches the compile-time
 * ones byte for byte. Each test reads only global constants, so the tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/colour_tables.h"

namespace zoduva {
namespace {

// The tables are compile-time constants; the tests read them as built.
class ColourTables : public ::testing::Test {};

// Indices below 128 come out one higher, and indices from 128 up come out unchanged, all clamped
// to 0..255. For example, 126 gives 127, 127 gives 128, 128 stays 128, and 256 or 499 give 255.
// The negative indices show the table can be read below zero.
TEST_F(ColourTables, ClampTableHoldsTruncatedSums) {
    const struct {
        int32_t index;
        int expected;
    } cases[] = {{-300, 0}, {-1, 0},    {0, 1},     {1, 2},     {126, 127}, {127, 128},
                 {128, 128}, {129, 129}, {254, 254}, {255, 255}, {256, 255}, {499, 255}};
    for (const auto& c : cases) EXPECT_EQ(ClampTable[c.index], c.expected) << "index " << c.index;
}

// The tables hold entries beyond 0..255 (k = -70 and 329) and are zero at k = 128. One step either
// side gives -1 or +1 for blue and red, so the products are truncated toward zero rather than
// floored.
TEST_F(ColourTables, ChromaContributionsTruncateTowardZero) {
    const struct {
        int32_t k, cbGreen, cbBlue, crGreen, crRed;
    } cases[] = {
        {-70, 68, -350, 141, -277}, {0, 44, -226, 91, -179},  {1, 43, -225, 90, -178},
        {16, 38, -198, 79, -157},   {80, 16, -85, 34, -67},   {112, 5, -28, 11, -22},
        {127, 0, -1, 0, -1},        {128, 0, 0, 0, 0},        {129, 0, 1, 0, 1},
        {144, -5, 28, -11, 22},     {176, -16, 85, -34, 67},  {240, -38, 198, -79, 157},
        {255, -43, 225, -90, 178},  {329, -69, 356, -143, 281},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(CbTable[c.k].green, c.cbGreen);
        EXPECT_EQ(CbTable[c.k].blue, c.cbBlue);
        EXPECT_EQ(CrTable[c.k].green, c.crGreen);
        EXPECT_EQ(CrTable[c.k].red, c.crRed);
    }
}

// Neutral chroma 128 gives grey, but luma 0 gives 1,1,1 rather than 0, because the clamp table
// raises values below 128.
TEST_F(ColourTables, ReferenceColoursOfKnownTriples) {
    const struct {
        int y, u, v, r, g, b;
    } cases[] = {
        {128, 128, 128, 128, 128, 128}, {127, 128, 128, 128, 128, 128}, {0, 128, 128, 1, 1, 1},
        {16, 128, 128, 17, 17, 17},     {255, 128, 128, 255, 255, 255}, {81, 90, 240, 238, 16, 15},
        {145, 54, 34, 15, 237, 15},     {41, 240, 110, 17, 16, 239},    {0, 0, 0, 0, 135, 0},
        {255, 255, 255, 255, 123, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "," << c.u << "," << c.v);
        const Rgb colour = ReferenceColour(c.y, c.u, c.v);
        EXPECT_EQ(colour.red, c.r);
        EXPECT_EQ(colour.green, c.g);
        EXPECT_EQ(colour.blue, c.b);
    }
}

TEST_F(ColourTables, EveryIndexOfEverySampleTripleStaysInsideClampTable) {
    // The extreme chroma contributions over samples 0..255 bound every sum
    // the conversions form, including the 16-bit rounding constants (+6).
    int32_t lowest = 0;
    int32_t highest = 0;
    for (int k = 0; k < 256; ++k) {
        for (int32_t sum : {CbTable[k].blue, CrTable[k].red}) {
            lowest = std::min(lowest, sum);
            highest = std::max(highest, sum);
        }
        for (int m = 0; m < 256; ++m) {
            // Green is the one channel that adds both tables, so every Cb, Cr pair is tried; blue
            // and red each take a single table.
            const int32_t green = CbTable[k].green + CrTable[m].green;
            lowest = std::min(lowest, green);
            highest = std::max(highest, green);
        }
    }
    // The lowest sum stands for luma 0 and the highest for luma 255, so any index a sample triple
    // can form falls inside the table.
    EXPECT_GE(lowest, kClampLowest);
    EXPECT_LE(255 + highest + 6, kClampHighest);
}

// The compiler's evaluation of the tables and the processor's give the
// same integers (the truncations never sit near a whole number).
TEST_F(ColourTables, TheCompilersTablesAreTheProcessors) {
    volatile bool atRunTime = true;  // keeps the build below out of constant evaluation
    const ColourTableSet built = atRunTime ? BuildColourTables() : ColourTableSet{};
    EXPECT_EQ(0, std::memcmp(built.clamp, ClampTableEntries, sizeof ClampTableEntries));
    EXPECT_EQ(0, std::memcmp(built.cb, CbTableEntries, sizeof CbTableEntries));
    EXPECT_EQ(0, std::memcmp(built.cr, CrTableEntries, sizeof CrTableEntries));
}

}  // namespace
}  // namespace zoduva
