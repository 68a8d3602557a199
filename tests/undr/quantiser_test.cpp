// The quantiser and the macroblock geometry every coding relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "undr_format.h"

namespace zoduva_undr {
namespace {

// For every quality and every sample 0 to 255: the level lies within the level count, the sample
// comes back within MaxErrorOf, and quality 0 is lossless.
TEST(UndrQuantiser, EverySampleComesBackWithinHalfAStep) {
    for (int32_t quality = 0; quality <= kMaxQuality; ++quality) {
        SCOPED_TRACE(quality);
        const int32_t step = StepOf(quality);
        for (int32_t sample = 0; sample <= 255; ++sample) {
            const int32_t level = LevelOf(sample, step);
            ASSERT_LT(level, LevelCountOf(step)) << sample;
            const int32_t back = SampleOf(level, step);
            ASSERT_LE(std::abs(back - sample), MaxErrorOf(quality)) << sample;
            // A reconstruction quantises to its own level again: an
            // unchanged picture costs nothing at the same quality.
            ASSERT_EQ(LevelOf(back, step), level) << sample;
            if (quality == 0) {
                ASSERT_EQ(back, sample);
            }
        }
    }
}

// Sizes include odd ones, 1 x 1, and 352 x 288 with one less in each direction, so partial edge
// macroblocks and rounded chroma sizes are covered.
TEST(UndrQuantiser, MacroblockRegionsTileEveryPlaneOnce) {
    const struct {
        int32_t width, height;
    } sizes[] = {{16, 16}, {40, 24}, {17, 9}, {1, 1}, {33, 47}, {352, 288}, {351, 287}};
    for (const auto& size : sizes) {
        for (int32_t plane = 0; plane < kPlanes; ++plane) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " plane " << plane);
            const Region whole = PlaneRegion(plane, size.width, size.height);
            // One counter per sample of the plane, raised once for every macroblock region that
            // covers it.
            std::vector<int> covered(whole.Samples(), 0);
            for (int32_t row = 0; row < MacroblocksDown(size.height); ++row) {
                for (int32_t column = 0; column < MacroblocksAcross(size.width); ++column) {
                    const Region r = MacroblockRegion(plane, size.width, size.height, column, row);
                    ASSERT_GT(r.width, 0);
                    ASSERT_GT(r.height, 0);
                    for (int32_t y = r.y; y < r.y + r.height; ++y) {
                        for (int32_t x = r.x; x < r.x + r.width; ++x) {
                            ASSERT_LT(x, whole.width);
                            ASSERT_LT(y, whole.height);
                            // Row-major index into covered; the two bounds checks above keep it
                            // inside the plane.
                            ++covered[static_cast<size_t>(y * whole.width + x)];
                        }
                    }
                }
            }
            // Exactly one per sample: a zero would be a gap between regions, a two an overlap.
            for (int count : covered) ASSERT_EQ(count, 1);
        }
    }
}

}  // namespace
}  // namespace zoduva_undr
