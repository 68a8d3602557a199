// Where the player may start a stream: the key-frame test of its timeline,
// on single and layered UNDR frames of every layer count.
#include <gtest/gtest.h>

#include <vector>

#include "play_timeline.h"
#include "undr_encoder.h"
#include "zoduva/zoduva32.h"

namespace zoduva_tool {
namespace {

// A 48 x 32 picture that moves by frame.
struct MovingPicture {
    std::vector<uint8_t> y = std::vector<uint8_t>(48 * 32), u = std::vector<uint8_t>(24 * 16), v = std::vector<uint8_t>(24 * 16);
    zoduva_undr::PictureView View(int frame) {
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 3 + static_cast<size_t>(frame) * 40);
        for (size_t i = 0; i < u.size(); ++i) u[i] = v[i] = static_cast<uint8_t>(128 + frame);
        zoduva_undr::PictureView view;
        view.y = y.data();
        view.u = u.data();
        view.v = v.data();
        view.yStride = 48;
        view.uStride = view.vStride = 24;
        view.width = 48;
        view.height = 32;
        return view;
    }
};

TEST(Timeline, KeyFramesOfSingleAndLayeredUndrFramesOfEveryLayerCount) {
    for (int layers = 0; layers <= ZODUVA_MAX_LAYERS; ++layers) {
        SCOPED_TRACE(layers);
        zoduva_undr::UndrEncoder encoder;
        MovingPicture picture;
        std::vector<int32_t> qualities;
        for (int i = 0; i < layers; ++i) qualities.push_back(20 - i);
        for (int frame = 0; frame < 3; ++frame) {
            if (frame == 2) encoder.RequestKeyFrame();
            std::vector<uint8_t> bytes;
            const auto status = layers == 0 ? encoder.Encode(picture.View(frame), 8, bytes)
                                            : encoder.EncodeLayered(picture.View(frame), qualities, bytes);
            ASSERT_EQ(status, zoduva_undr::EncodeStatus::Ok);
            EXPECT_EQ(IsKeyPacket(ZODUVA_FOURCC_UNDR, bytes), encoder.LastWasKey()) << "frame " << frame;
            EXPECT_EQ(encoder.LastWasKey(), frame != 1) << "frame " << frame;
            if (layers > 0) {
                // A directory cut inside its first layer is no frame to start at.
                bytes.resize(4);
                EXPECT_FALSE(IsKeyPacket(ZODUVA_FOURCC_UNDR, bytes));
            }
        }
    }
    EXPECT_FALSE(IsKeyPacket(ZODUVA_FOURCC_UNDR, {}));
}

}  // namespace
}  // namespace zoduva_tool
