#include <gtest/gtest.h>

#include <vector>

#include "codec/module_contract.h"

namespace zoduva {
namespace {

TEST(KeyFrameTest, FollowsTheStreamsFrameType) {
    const struct {
        const char* name;
        bool undara;
        std::vector<uint8_t> frame;
        bool key;
    } cases[] = {
        {"undara type 0x00", true, {0x00}, true},
        {"undara type 0x01", true, {0x01, 0x05}, true},
        {"undara type 0x11", true, {0x11}, true},
        {"undara inter 0x10", true, {0x10}, false},
        {"undara inter 0x20", true, {0x20}, false},
        {"h263 intra", false, {0x00, 0x00, 0x80, 0x02, 0x08}, true},
        {"h263 inter", false, {0x00, 0x00, 0x80, 0x02, 0x0a}, false},
        {"h263 other bits ignored", false, {0x00, 0x00, 0x80, 0x02, 0xf5}, true},
        {"h263 four bytes is not a key frame", false, {0x00, 0x00, 0x80, 0x02}, false},
        {"h263 one byte", false, {0x00}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsKeyFrame(c.undara, c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.key);
    }
}

}  // namespace
}  // namespace zoduva
