// Layered frames through DecFrame: the host's level picks the layer, every
// level (and any beyond the last) shows that layer's stream exactly, and a
// level changed at an inter frame waits for the next key frame.
#include <algorithm>

#include "undr_test_support.h"

namespace zoduva_undr_test {
namespace {

using namespace zoduva_undr;

struct LayeredStream {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<Picture>> held;  // [frame][layer]: the encoder's reconstructions
};

LayeredStream EncodeLayeredStream(const EncoderSettings& settings, const std::vector<int32_t>& qualities, int32_t width,
                                  int32_t height, int32_t count) {
    LayeredStream stream;
    UndrEncoder encoder(settings);
    for (int32_t t = 0; t < count; ++t) {
        std::vector<uint8_t> frame;
        EXPECT_EQ(encoder.EncodeLayered(ViewOf(Scene(width, height, t)), qualities, frame), EncodeStatus::Ok);
        stream.frames.push_back(frame);
        stream.held.emplace_back();
        for (size_t i = 0; i < qualities.size(); ++i) {
            stream.held.back().push_back(ToPicture(encoder.Reconstruction(static_cast<int32_t>(i))->View()));
        }
    }
    return stream;
}

TEST_F(UndrHost, EveryLevelShowsItsLayer) {
    const std::vector<int32_t> qualities = {31, 12, 3, 0};
    EncoderSettings settings;
    settings.keyInterval = 3;
    const LayeredStream encoded = EncodeLayeredStream(settings, qualities, 64, 48, 6);
    for (int32_t level = 1; level <= 6; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const size_t layer = static_cast<size_t>(std::min<int32_t>(level, 4) - 1);
        library_.close();
        zoduva_test::HostStream stream;
        DescribeUndr(stream, 64, 48);
        stream.source.biXPelsPerMeter = level - 1;
        for (size_t t = 0; t < encoded.frames.size(); ++t) {
            SCOPED_TRACE(t);
            std::fill(stream.pixels.begin(), stream.pixels.end(), kSentinel);
            ASSERT_EQ(Decode(stream, encoded.frames[t]), 0);
            const PictureView now = ViewOf(encoded.held[t][layer]);
            const PictureView before = t > 0 ? ViewOf(encoded.held[t - 1][layer]) : PictureView{};
            const auto map = ChangedMacroblocks(t > 0 ? &before : nullptr, now);
            ASSERT_TRUE(stream.pixels == Converted(std::vector<uint8_t>(stream.pixels.size(), kSentinel), 1, now, map));
        }
    }
}

TEST_F(UndrHost, ChangingLevelWaitsForAKeyFrameUnlessEveryLayeredFrameIsOne) {
    for (bool layeredInter : {true, false}) {
        SCOPED_TRACE(layeredInter);
        EncoderSettings settings;
        settings.keyInterval = 4;
        settings.layeredInter = layeredInter;
        const LayeredStream encoded = EncodeLayeredStream(settings, {20, 2}, 48, 32, 6);
        library_.close();
        zoduva_test::HostStream stream;
        DescribeUndr(stream, 48, 32);
        for (size_t t = 0; t < encoded.frames.size(); ++t) {
            SCOPED_TRACE(t);
            // Level 1 for two frames, then level 2: an inter frame (with
            // layered inter frames) until the key frame at 4.
            const size_t layer = t < 2 ? 0 : 1;
            stream.source.biXPelsPerMeter = static_cast<int32_t>(layer);
            const int16_t result = Decode(stream, encoded.frames[t]);
            if (layeredInter && t == 2) {
                EXPECT_EQ(result, kErrorReference);
                continue;
            }
            if (layeredInter && t == 3) continue;  // the library waits for a key frame
            ASSERT_EQ(result, 0);
            const std::vector<uint8_t> everything(static_cast<size_t>(3 * 2), 1);
            ASSERT_TRUE(stream.pixels == Converted(stream.pixels, 1, ViewOf(encoded.held[t][layer]), everything));
        }
    }
}

}  // namespace
}  // namespace zoduva_undr_test
