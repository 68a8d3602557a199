// 24-bit output through DecFrame, byte for byte against the reference.
#include <cstring>
#include <random>

#include "library_host.h"
#include "reference_conversion.h"

namespace zoduva_test {
namespace {

class Rgb24Output : public HostTest {
protected:
    // Tests fill this scripted control's planes and change map before each Decode; the decode then
    // converts what it holds.
    ScriptedControl& Codec() { return *h263_.control; }
};

// The worked example: a grey 16 x 16 picture whose first group has luma
// 100, 110 / 120, 130 with U 90 and V 200.
Picture WorkedExample() {
    // The indices treat 352 as the luma stride: y[352] and y[353] sit directly below y[0] and
    // y[1], and u[0], v[0] cover that 2 x 2 group.
    Picture picture(16, 16);
    picture.y[0] = 100;
    picture.y[1] = 110;
    picture.y[352] = 120;
    picture.y[353] = 130;
    picture.u[0] = 90;
    picture.v[0] = 200;
    return picture;
}

TEST_F(Rgb24Output, WorkedExampleAtOneAndTwoTimes) {
    const struct {
        int32_t scale;
        std::vector<uint8_t> row0, row1;
        size_t row1Index;
    } cases[] = {
        {1, {34, 63, 200, 44, 73, 210}, {54, 83, 220, 64, 93, 230}, 1},
        {2,
         {34, 63, 200, 34, 63, 200, 44, 73, 210, 44, 73, 210},
         {54, 83, 220, 54, 83, 220, 64, 93, 230, 64, 93, 230},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // Every case reopens the library and describes a new stream, so the 1x and 2x runs do not
        // share an output setup.
        library_.close();
        HostStream stream;
        stream.Describe(16, 16, c.scale, 24);
        WorkedExample().ShowIn(Codec(), 0);
        // As in the random test below, a first frame converts every macroblock whatever the change
        // map says.
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        // 16 pixels of 3 bytes, doubled at 2x: 48 or 96 bytes a row.
        const size_t rowBytes = 48u * static_cast<size_t>(c.scale);
        EXPECT_TRUE(std::equal(c.row0.begin(), c.row0.end(), stream.pixels.begin()));
        // At 2x picture row 1 lands on output row 2, and each pixel appears twice across.
        EXPECT_TRUE(std::equal(c.row1.begin(), c.row1.end(), stream.pixels.begin() + rowBytes * c.row1Index));
        // Outside the first group the picture is grey and must give 128; at 2x the odd output rows
        // must still hold kFill, the bytes the buffer had before the decode.
        for (size_t row = 0; row < 16u * c.scale; ++row) {
            for (size_t i = 0; i < rowBytes; ++i) {
                const uint8_t b = stream.pixels[row * rowBytes + i];
                if (c.scale == 2 && row % 2 == 1) {
                    ASSERT_EQ(b, kFill) << "odd rows keep the buffer's bytes";
                } else if ((row / c.scale) >= 2 || i >= c.row0.size()) {
                    ASSERT_EQ(b, 128) << row << "," << i;
                }
            }
        }
    }
}

TEST_F(Rgb24Output, NeutralChromaGivesClampedGrey) {
    const struct {
        uint8_t luma, expected;
    } cases[] = {{0, 1}, {16, 17}, {128, 128}, {255, 255}};
    for (const auto& c : cases) {
        library_.close();
        HostStream stream;
        stream.Describe(16, 16);
        // Only luma is set, so every byte matching expected also relies on the chroma planes being
        // neutral.
        std::memset(Codec().y[0], c.luma, sizeof Codec().y[0]);
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(),
                                [&](uint8_t b) { return b == c.expected; }))
            << int{c.luma};
    }
}

TEST_F(Rgb24Output, RandomPicturesAndChangeMapsMatchTheReference) {
    std::mt19937 random(2024);
    const struct {
        int32_t width, height;
    } sizes[] = {{16, 16}, {40, 24}, {48, 32}, {176, 144}, {352, 288}, {100, 75}};
    for (const auto& size : sizes) {
        for (int32_t scale : {1, 2}) {
            for (bool topDown : {false, true}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " x" << scale
                                                << (topDown ? " top-down" : ""));
                library_.close();
                h263_.Reset();
                HostStream stream;
                stream.Describe(size.width, size.height, scale, 24);
                if (topDown) stream.target.header.biHeight = -stream.target.header.biHeight;
                // Partial macroblocks are dropped: 100 x 75 gives 6 x 4 = 24, and the strips
                // beyond them are never written.
                const int32_t macroblocks = (size.width / 16) * (size.height / 16);
                Codec().changeMapBytes = macroblocks;
                // expected starts as the buffer's initial bytes and is carried across frames,
                // since unchanged macroblocks keep their earlier output.
                std::vector<uint8_t> expected = stream.pixels;
                for (int frame = 0; frame < 4; ++frame) {
                    const Picture picture = Picture::Random(size.width, size.height, random);
                    picture.ShowIn(Codec(), 0);
                    std::vector<uint8_t> map(static_cast<size_t>(macroblocks));
                    std::bernoulli_distribution changed(0.4);
                    std::uniform_int_distribution<int> value(1, 255);
                    // Map values range over 1 to 255 because any nonzero byte marks a macroblock
                    // as changed.
                    for (auto& m : map) m = changed(random) ? static_cast<uint8_t>(value(random)) : 0;
                    std::memcpy(Codec().changeMap, map.data(), map.size());
                    ASSERT_EQ(Decode(stream, H263Frame(frame == 0)), 0);
                    // The library got the random map, yet frame 0 must convert all macroblocks.
                    if (frame == 0) map.assign(map.size(), 1);  // the first frame converts everything
                    ReferenceConvert(OutputFormat::Rgb24, scale == 2, topDown, picture, map, expected);
                    ASSERT_EQ(stream.pixels, expected) << "frame " << frame;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zoduva_test
