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

// An H.263 picture header whose type field announces the extended type
// (source format 7): start code, temporal reference, the type field's first
// bits, then the update flag, the optional part when the flag is 1, and the
// 3-bit picture type code. Trailing bytes stand for the rest of the header.
std::vector<uint8_t> ExtendedTypeHeader(uint32_t update, uint32_t pictureType, uint32_t optionalPart = 0x2AAAA) {
    std::vector<bool> bits;
    auto put = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1u) != 0);
    };
    put(0x20, 22);  // picture start code
    put(0x5A, 8);   // temporal reference
    put(0b10, 2);   // the type field's marker bits
    put(0b000, 3);  // split screen, document camera, freeze release
    put(7, 3);      // source format: extended type
    put(update, 3);
    if (update == 1) put(optionalPart, 18);
    put(pictureType, 3);
    put(0b001, 6);  // the rest of the mandatory part
    std::vector<uint8_t> frame((bits.size() + 7) / 8 + 4, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) frame[i / 8] = static_cast<uint8_t>(frame[i / 8] | 0x80u >> (i % 8));
    }
    return frame;
}

TEST(KeyFrameTest, ExtendedTypeHeadersByTheirPictureTypeCode) {
    const struct {
        const char* name;
        uint32_t update, pictureType, optionalPart;
        bool key;
    } cases[] = {
        {"intra with the optional part", 1, 0, 0x2AAAA, true},
        {"inter with the optional part", 1, 1, 0x2AAAA, false},
        {"inter, optional part all zero", 1, 1, 0, false},
        {"intra, optional part all ones", 1, 0, 0x3FFFF, true},
        {"intra without the optional part", 0, 0, 0, true},
        {"inter without the optional part", 0, 1, 0, false},
        {"improved PB frame", 1, 2, 0x2AAAA, false},
        {"B picture", 1, 3, 0x2AAAA, false},
        {"EI picture", 1, 4, 0x2AAAA, false},
        {"EP picture", 1, 5, 0x2AAAA, false},
        {"reserved update flag", 2, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = ExtendedTypeHeader(c.update, c.pictureType, c.optionalPart);
        EXPECT_EQ(IsKeyFrame(false, frame.data(), static_cast<uint32_t>(frame.size())), c.key);
    }
    // Every inter picture of an H.263+ stream has bit 0x02 of byte 4 clear,
    // where a baseline header keeps its coding type: that bit says nothing.
    const auto inter = ExtendedTypeHeader(1, 1);
    EXPECT_EQ(inter[4] & 0x02, 0);
}

TEST(KeyFrameTest, AnExtendedTypeHeaderCutShortIsNotAKeyFrame) {
    const auto intra = ExtendedTypeHeader(1, 0);
    // The picture type code takes bits 59 to 61: 8 bytes hold it, 7 do not.
    EXPECT_TRUE(IsKeyFrame(false, intra.data(), 8));
    EXPECT_FALSE(IsKeyFrame(false, intra.data(), 7));
    const auto shortIntra = ExtendedTypeHeader(0, 0);
    EXPECT_TRUE(IsKeyFrame(false, shortIntra.data(), 6));  // bits 41 to 43
    EXPECT_FALSE(IsKeyFrame(false, shortIntra.data(), 5));
}

}  // namespace
}  // namespace zoduva
