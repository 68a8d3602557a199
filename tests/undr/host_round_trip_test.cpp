// Encoded pictures through DecFrame and the real module: the output is the
// reference conversion of the encoder's reconstruction, written exactly in
// the macroblocks that changed.
#include <algorithm>
#include <optional>

#include "undr_test_support.h"

namespace zoduva_undr_test {
namespace {

using namespace zoduva_undr;

TEST_F(UndrHost, RoundTripsConvertExactlyTheChangedMacroblocks) {
    const struct {
        int32_t width, height, scale;
    } sizes[] = {{16, 16, 1}, {40, 24, 1}, {176, 144, 1}, {352, 288, 1}, {176, 144, 2}};
    for (const auto& size : sizes) {
        for (int32_t quality : {0, 6, 31}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " x" << size.scale << " q" << quality);
            library_.close();
            zoduva_test::HostStream stream;
            DescribeUndr(stream, size.width, size.height, size.scale);
            UndrEncoder encoder;
            std::optional<PictureBuffer> shown;
            for (int32_t t = 0; t < 5; ++t) {
                SCOPED_TRACE(t);
                std::vector<uint8_t> frame;
                ASSERT_EQ(encoder.Encode(ViewOf(Scene(size.width, size.height, t)), quality, frame), EncodeStatus::Ok);
                std::fill(stream.pixels.begin(), stream.pixels.end(), kSentinel);
                ASSERT_EQ(Decode(stream, frame), 0);
                const PictureView held = encoder.Reconstruction()->View();
                const PictureView before = shown ? shown->View() : PictureView{};
                const std::vector<uint8_t> map = ChangedMacroblocks(shown ? &before : nullptr, held);
                if (t > 0 && map.size() >= 4) {
                    EXPECT_LT(std::count(map.begin(), map.end(), 1), static_cast<ptrdiff_t>(map.size()));
                }
                const std::vector<uint8_t> expected =
                    Converted(std::vector<uint8_t>(stream.pixels.size(), kSentinel), size.scale, held, map);
                ASSERT_TRUE(stream.pixels == expected);
                if (!shown) shown.emplace();
                shown->CopyFrom(held);
            }
        }
    }
}

// Calls that bring no new picture convert nothing and leave the reference
// for the next inter frame.
TEST_F(UndrHost, CallsWithoutAPictureKeepIt) {
    zoduva_test::HostStream stream;
    DescribeUndr(stream, 48, 32);
    EXPECT_EQ(DecodeWithoutData(stream), 128) << "no picture yet";
    EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == zoduva_test::kFill; }));

    UndrEncoder encoder;
    std::vector<uint8_t> key, inter;
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(48, 32, 0)), 3, key), EncodeStatus::Ok);
    ASSERT_EQ(Decode(stream, key), 0);
    PictureBuffer first;
    first.CopyFrom(encoder.Reconstruction()->View());
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(48, 32, 1)), 3, inter), EncodeStatus::Ok);

    const struct {
        const char* name;
        std::vector<uint8_t> frame;  // empty: no data at all
    } calls[] = {
        {"no data", {}},
        {"a frame without a picture", UndrEncoder::NoPictureFrame()},
        {"a layer without a picture", {3, 1, 0, 0x80}},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        std::fill(stream.pixels.begin(), stream.pixels.end(), kSentinel);
        EXPECT_EQ(call.frame.empty() ? DecodeWithoutData(stream) : Decode(stream, call.frame), 0);
        EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kSentinel; }));
    }
    std::fill(stream.pixels.begin(), stream.pixels.end(), kSentinel);
    ASSERT_EQ(Decode(stream, inter), 0);
    const PictureView before = first.View();
    const PictureView after = encoder.Reconstruction()->View();
    EXPECT_TRUE(stream.pixels ==
                Converted(std::vector<uint8_t>(stream.pixels.size(), kSentinel), 1, after, ChangedMacroblocks(&before, after)));
}

// Streams opened and closed over and over: each open starts clean (an inter
// frame first is refused), each close lets everything go (LeakSanitizer).
TEST_F(UndrHost, OpenAndCloseCycles) {
    UndrEncoder encoder;
    std::vector<uint8_t> key, inter;
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(32, 16, 0)), 0, key), EncodeStatus::Ok);
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(32, 16, 1)), 0, inter), EncodeStatus::Ok);
    for (int cycle = 0; cycle < 400; ++cycle) {
        SCOPED_TRACE(cycle);
        zoduva_test::HostStream stream;
        DescribeUndr(stream, 32, 16);
        if (cycle % 2 == 1) {
            ASSERT_EQ(Decode(stream, inter), kErrorReference);
        }
        ASSERT_EQ(Decode(stream, key), 0);
        ASSERT_EQ(Decode(stream, inter), 0);
        ASSERT_EQ(library_.close(), 0);
    }
}

}  // namespace
}  // namespace zoduva_undr_test
