// The rate the progress line shows: frames per second while frames are
// quick, seconds per frame once one takes over a second (where frames per
// second rounded to "0").
#include <gtest/gtest.h>

#include "progress.h"

namespace zoduva_tool {
namespace {

TEST(ProgressRate, FramesPerSecondOrSecondsPerFrame) {
    const struct {
        int64_t done;
        double seconds;
        const char* shown;
    } cases[] = {
        {0, 0.0, "0 frames/s"},
        {0, 2.0, "0 frames/s"},
        {50, 2.0, "25 frames/s"},
        {1, 1.0, "1 frames/s"},
        {2, 1.5, "1 frames/s"},
        {1, 3.0, "3.0 s/frame"},
        {30, 420.0, "14.0 s/frame"},
        {4, 5.0, "1.2 s/frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " frames in " << c.seconds << " s");
        EXPECT_EQ(RateText(c.done, c.seconds), c.shown);
    }
}

}  // namespace
}  // namespace zoduva_tool
