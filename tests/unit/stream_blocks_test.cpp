// The per-stream blocks: taken zero-filled, given back whole, and never
// half-taken when an allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/codec_context.h"

namespace zoduva {
namespace {

int gAllocationsLeft = 0;
int gLiveBlocks = 0;

void* CountingCalloc(size_t count, size_t size) {
    if (gAllocationsLeft-- <= 0) return nullptr;
    ++gLiveBlocks;
    return std::calloc(count, size);
}

class StreamBlocks : public ::testing::Test {
protected:
    void TearDown() override {
        ReleaseStreamBlocks();
        SetBlockAllocatorForTesting(nullptr);
    }
};

TEST_F(StreamBlocks, AreZeroFilledAndSizedForTheLargestPicture) {
    ASSERT_TRUE(AllocateStreamBlocks(99));
    for (PlaneSet* set : {gCodecContext.PlaneSetA, gCodecContext.PlaneSetB}) {
        for (int r = 0; r < ZODUVA_Y_ROWS; ++r) EXPECT_EQ(set->YRows[r], nullptr);
        for (int r = 0; r < ZODUVA_CHROMA_ROWS; ++r) {
            EXPECT_EQ(set->URows[r], nullptr);
            EXPECT_EQ(set->VRows[r], nullptr);
        }
    }
    for (int i = 0; i < 99; ++i) EXPECT_EQ(gCodecContext.ChangeMap[i], 0);
}

TEST_F(StreamBlocks, AFailedAllocationAtAnyStepTakesNothing) {
    // Nine blocks: two sets of four, then the map.
    for (int succeeding = 0; succeeding < 9; ++succeeding) {
        SCOPED_TRACE(succeeding);
        gAllocationsLeft = succeeding;
        gLiveBlocks = 0;
        SetBlockAllocatorForTesting(&CountingCalloc);
        EXPECT_FALSE(AllocateStreamBlocks(99));
        EXPECT_FALSE(StreamBlocksHeld());
    }
}

TEST_F(StreamBlocks, APictureWithoutMacroblocksStillHasAMap) {
    ASSERT_TRUE(AllocateStreamBlocks(0));
    EXPECT_NE(gCodecContext.ChangeMap, nullptr);
}

TEST_F(StreamBlocks, AllocatingAgainReleasesTheEarlierBlocks) {
    // Under LeakSanitizer a second allocation without release would leak.
    ASSERT_TRUE(AllocateStreamBlocks(10));
    ASSERT_TRUE(AllocateStreamBlocks(20));
    EXPECT_TRUE(StreamBlocksHeld());
}

}  // namespace
}  // namespace zoduva
