// Where the player may start a stream: the key-frame test of its timeline,
// on single and layered UNDR frames of every layer count.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "h263_header.h"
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

// What a raw stream's packets say of their time: a picture header (its
// temporal reference, whether intra, its size and clock), or nothing readable.
struct ClockPicture {
    uint32_t reference;
    bool intra = false;
    int32_t width = 176;
    int32_t height = 144;
    int32_t tickNumerator = 1001;
    int32_t tickDenominator = 30000;
};

TEST(H263Clock, WrapsSegmentsAndPacketsWithoutAHeader) {
    const std::optional<ClockPicture> none;
    const struct {
        const char* name;
        std::vector<std::optional<ClockPicture>> pictures;
        std::vector<int64_t> ticks;
        int32_t tickNumerator = 1001;
        int32_t tickDenominator = 30000;
    } cases[] = {
        {"a wrap", {ClockPicture{254}, ClockPicture{255}, ClockPicture{0}, ClockPicture{1}}, {0, 1, 2, 3}},
        // Two ticks a picture: a key frame that lands on 0 steps by two
        // whether it is read as a wrap or as a new segment.
        {"a wrap onto 0 at a key frame", {ClockPicture{252}, ClockPicture{254}, ClockPicture{0, true}, ClockPicture{2}},
         {0, 2, 4, 6}},
        {"going back between inter frames: a wrap", {ClockPicture{10}, ClockPicture{5}}, {0, 251}},
        {"going back at a key frame of the same size: a wrap", {ClockPicture{10}, ClockPicture{5, true}}, {0, 251}},
        {"joined files: a restart at 0",
         {ClockPicture{0, true}, ClockPicture{1}, ClockPicture{2}, ClockPicture{0, true}, ClockPicture{1}},
         {0, 1, 2, 3, 4}},
        {"joined files: back at a key frame of a new size",
         {ClockPicture{0, true}, ClockPicture{2}, ClockPicture{4}, ClockPicture{1, true, 352, 288}, ClockPicture{3, false, 352, 288}},
         {0, 2, 4, 6, 8}},
        {"a single-picture file joined to another",
         {ClockPicture{0, true}, ClockPicture{0, true}, ClockPicture{1}}, {0, 1, 2}},
        {"a repeated reference: one tick", {ClockPicture{3}, ClockPicture{3}}, {0, 1}},
        // The first readable reference is the start, one step after what
        // came before it.
        {"no readable header first", {none, ClockPicture{37}, ClockPicture{38}}, {0, 1, 2}},
        {"no readable header at all: 30000/1001", {none, none, none}, {0, 1, 2}},
        {"a damaged header amid pictures", {ClockPicture{0, true}, ClockPicture{2}, none, ClockPicture{6}}, {0, 2, 4, 6}},
        // An H.263+ custom clock (1,800,000 / (2 x 1000) Hz) is the stream's
        // tick from its first picture on.
        {"a custom clock",
         {ClockPicture{1020, true, 176, 144, 2000, 1800000}, ClockPicture{5, false, 176, 144, 2000, 1800000}},
         {0, 9},
         2000,
         1800000},
        // A stream that starts without a header keeps 1001/30000 s: a later
        // clock's ticks are counted in it, without rounding adding up.
        {"a custom clock after a packet without a header",
         {none, ClockPicture{0, true, 176, 144, 30030, 1800000}, ClockPicture{1, false, 176, 144, 30030, 1800000},
          ClockPicture{2, false, 176, 144, 30030, 1800000}, ClockPicture{3, false, 176, 144, 30030, 1800000}},
         {0, 1, 2, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        H263Clock clock;
        std::vector<int64_t> ticks;
        for (const auto& picture : c.pictures) {
            if (!picture) {
                ticks.push_back(clock.TicksWithoutHeader());
                continue;
            }
            H263PictureHeader header;
            header.temporalReference = picture->reference;
            header.referenceModulo = picture->tickDenominator == 1800000 ? 1024 : 256;
            header.intra = picture->intra;
            header.width = picture->width;
            header.height = picture->height;
            header.tickNumerator = picture->tickNumerator;
            header.tickDenominator = picture->tickDenominator;
            ticks.push_back(clock.Ticks(header));
        }
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(clock.TickNumerator(), c.tickNumerator);
        EXPECT_EQ(clock.TickDenominator(), c.tickDenominator);
    }
}

}  // namespace
}  // namespace zoduva_tool
