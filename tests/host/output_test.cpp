// Output pixels through DecFrame, byte for byte against the reference of
// the pixel rules, and the worked examples of each format.
#include <cstring>
#include <iterator>
#include <random>

#include "library_host.h"
#include "reference_conversion.h"

namespace zoduva_test {
namespace {

class Output : public HostTest {
protected:
    // Every test here drives the H.263 module, so its scripted control is where pictures, change
    // maps and call counts are set and read.
    ScriptedControl& Codec() { return *h263_.control; }
};

// The worked example: a grey 16 x 16 picture whose first group has luma
// 100, 110 / 120, 130 with U 90 and V 200.
Picture WorkedExample() {
    Picture picture(16, 16);
    picture.y[0] = 100;
    picture.y[1] = 110;
    // kLumaStride is the second row's first sample: planes keep a fixed stride, not the picture's
    // width.
    picture.y[Picture::kLumaStride] = 120;
    picture.y[Picture::kLumaStride + 1] = 130;
    picture.u[0] = 90;
    picture.v[0] = 200;
    return picture;
}

TEST_F(Output, WorkedExampleAtOneAndTwoTimes) {
    // Rows are the B, G, R bytes of the first two pixels; at 2x each pixel appears twice across
    // and plane row 1 lands in output row 2. By the reference, luma 100 with U 90 and V 200 gives
    // blue 33 before rounding, and ClampedComponent lifts it to 34.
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
        // Ends the previous case's stream so this one opens afresh at its own scale; the first
        // call has nothing to close and its result is ignored.
        library_.close();
        HostStream stream;
        stream.Describe(16, 16, c.scale, 24);
        WorkedExample().ShowIn(Codec(), 0);
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        // 16 pixels of 3 bytes, doubled at 2x.
        const size_t rowBytes = 48u * static_cast<size_t>(c.scale);
        EXPECT_TRUE(std::equal(c.row0.begin(), c.row0.end(), stream.pixels.begin()));
        EXPECT_TRUE(std::equal(c.row1.begin(), c.row1.end(), stream.pixels.begin() + rowBytes * c.row1Index));
        for (size_t row = 0; row < 16u * c.scale; ++row) {
            for (size_t i = 0; i < rowBytes; ++i) {
                const uint8_t b = stream.pixels[row * rowBytes + i];
                // At 2x only even rows are written; outside the first 2x2 group every written byte
                // is grey 128.
                if (c.scale == 2 && row % 2 == 1) {
                    ASSERT_EQ(b, kFill) << "odd rows keep the buffer's bytes";
                } else if ((row / c.scale) >= 2 || i >= c.row0.size()) {
                    ASSERT_EQ(b, 128) << row << "," << i;
                }
            }
        }
    }
}

TEST_F(Output, NeutralChromaGivesClampedGrey) {
    // By ClampedComponent, luma 0 gives 0 - 128 + 0.5 = -127.5, truncated to -127 and so 1; 16
    // gives 17 likewise, while 128 and 255 come through unchanged.
    const struct {
        uint8_t luma, expected;
    } cases[] = {{0, 1}, {16, 17}, {128, 128}, {255, 255}};
    for (const auto& c : cases) {
        library_.close();
        HostStream stream;
        stream.Describe(16, 16);
        std::memset(Codec().y[0], c.luma, sizeof Codec().y[0]);
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(),
                                [&](uint8_t b) { return b == c.expected; }))
            << int{c.luma};
    }
}

TEST_F(Output, RandomPicturesAndChangeMapsMatchTheReference) {
    // A fixed seed makes every failing case reproducible.
    std::mt19937 random(2024);
    const struct {
        int32_t width, height;
    } sizes[] = {{16, 16}, {40, 24}, {40, 40}, {48, 32}, {176, 144}, {352, 288}, {100, 75}};
    for (OutputFormat format : {OutputFormat::Palette8, OutputFormat::Rgb555, OutputFormat::Rgb565, OutputFormat::Rgb24}) {
        for (const auto& size : sizes) {
            for (int32_t scale : {1, 2}) {
                for (bool topDown : {false, true}) {
                    SCOPED_TRACE(testing::Message() << NameOf(format) << " " << size.width << "x" << size.height
                                                    << " x" << scale << (topDown ? " top-down" : ""));
                    library_.close();
                    h263_.Reset();
                    HostStream stream;
                    stream.Describe(size.width, size.height, scale, BitCountOf(format));
                    // A negative biHeight asks for top-down rows.
                    if (topDown) stream.target.header.biHeight = -stream.target.header.biHeight;
                    // Only whole macroblocks count: 100 x 75 gives 6 x 4 = 24, and the ragged edge
                    // is never converted.
                    const int32_t macroblocks = (size.width / 16) * (size.height / 16);
                    Codec().changeMapBytes = macroblocks;
                    // expected starts as the untouched buffer and is updated frame by frame, since
                    // unmarked macroblocks must keep what earlier frames wrote.
                    std::vector<uint8_t> expected = stream.pixels;
                    for (int frame = 0; frame < 4; ++frame) {
                        const Picture picture = Picture::Random(size.width, size.height, random);
                        picture.ShowIn(Codec(), 0);
                        std::vector<uint8_t> map(static_cast<size_t>(macroblocks));
                        std::bernoulli_distribution changed(0.4);
                        std::uniform_int_distribution<int> value(1, 255);
                        // About 40% of entries are marked, and any nonzero value from 1 to 255
                        // counts as marked.
                        for (auto& m : map) m = changed(random) ? static_cast<uint8_t>(value(random)) : 0;
                        std::memcpy(Codec().changeMap, map.data(), map.size());
                        if (format == OutputFormat::Rgb565) stream.target.header.biCompression = 3;
                        ASSERT_EQ(Decode(stream, H263Frame(frame == 0)), 0);
                        // The first frame converts everything, and so does
                        // the switch from RGB555 to RGB565 on the second.
                        if (frame == 0 || (format == OutputFormat::Rgb565 && frame == 1)) map.assign(map.size(), 1);
                        // The open writes biCompression 0: a stream's first
                        // frame is RGB555 whatever was asked.
                        const OutputFormat converted =
                            format == OutputFormat::Rgb565 && frame == 0 ? OutputFormat::Rgb555 : format;
                        // Writes only the marked macroblocks into expected, the same ones the
                        // library may touch in the buffer.
                        ReferenceConvert(converted, scale == 2, topDown, picture, map, expected);
                        ASSERT_EQ(stream.pixels, expected) << "frame " << frame;
                    }
                }
            }
        }
    }
}

TEST_F(Output, GreyFieldDithersToTheFixedPattern) {
    // Each entry is ReferencePaletteIndex for samples of 128 at that dither phase: threshold 0
    // gives 16*7 + 4*1 + 1 = 117, threshold 8 moves both chroma levels to 2 for 122, and threshold
    // 14 also lifts luma to level 8 for 138.
    const uint8_t expected[4][4] = {
        {117, 122, 117, 122}, {122, 117, 138, 117}, {117, 122, 117, 122}, {138, 117, 122, 117}};
    HostStream stream;
    stream.Describe(32, 32, 1, 8);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    for (size_t row = 0; row < 32; ++row) {
        for (size_t column = 0; column < 32; ++column) {
            ASSERT_EQ(stream.pixels[row * 32 + column], expected[row % 4][column % 4]) << row << "," << column;
        }
    }
}

TEST_F(Output, UniformPicturesGiveTheirPaletteIndex) {
    // Each case sits where no dither threshold moves any level: luma 30 stays at level 1 up to
    // threshold 15, chroma 79 gives (79 - 80) / 32 = 0 by truncating division, and 238 and 176
    // already reach the top levels at threshold 0, giving 16*1 and 16*14 + 4*3 + 3 = 239.
    const struct {
        uint8_t y, u, v, index;
    } cases[] = {{0, 0, 0, 16}, {255, 255, 255, 239}, {30, 79, 79, 16}, {238, 176, 176, 239}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.y} << "," << int{c.u} << "," << int{c.v});
        library_.close();
        HostStream stream;
        stream.Describe(16, 16, 2, 8);
        std::memset(Codec().y[0], c.y, sizeof Codec().y[0]);
        std::memset(Codec().u[0], c.u, sizeof Codec().u[0]);
        std::memset(Codec().v[0], c.v, sizeof Codec().v[0]);
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        for (size_t row = 0; row < 32; ++row) {
            for (size_t column = 0; column < 32; ++column) {
                // At 2x the odd rows keep their fill; even rows hold the index in every column.
                ASSERT_EQ(stream.pixels[row * 32 + column], row % 2 ? kFill : c.index) << row << "," << column;
            }
        }
    }
}

TEST_F(Output, LumaBetweenLevelsDithersInProportion) {
    // Luma 30 + 16 (L - 1) + f puts exactly f of every 4x4 area on the next level.
    for (int f = 0; f < 16; f += 5) {
        library_.close();
        HostStream stream;
        stream.Describe(16, 16, 1, 8);
        // With L = 5 the value is 94 + f, which reaches level 6 where f plus the threshold is at
        // least 16, and exactly f of the 16 thresholds do.
        std::memset(Codec().y[0], 30 + 16 * 4 + f, sizeof Codec().y[0]);
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        int upper = 0;
        for (size_t row = 0; row < 4; ++row) {
            // The high nibble of an index in 16..239 is its luma level.
            for (size_t column = 0; column < 4; ++column) upper += (stream.pixels[row * 16 + column] >> 4) == 6;
        }
        EXPECT_EQ(upper, f);
    }
}

TEST_F(Output, SixteenBitWordsOfKnownColours) {
    // Words per group position: upper-left, upper-right, lower-left, lower-right.
    const struct {
        // Luma 130 traced through ReferenceWord: red and blue are (130 + 4) >> 3 = 16, and green
        // is (130 + 6) >> 3 = 17 on the diagonal positions and (130 + 2) >> 3 = 16 elsewhere,
        // giving 0x4230 and 0x4210.
        uint8_t y, u, v;
        uint16_t rgb555[4];
        uint16_t rgb565[4];
    } cases[] = {
        {128, 128, 128, {0x4210, 0x4210, 0x4210, 0x4210}, {0x8410, 0x8410, 0x8410, 0x8410}},
        {130, 128, 128, {0x4230, 0x4210, 0x4210, 0x4230}, {0x8430, 0x8410, 0x8410, 0x8430}},
        {255, 128, 128, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {0, 128, 128, {0x0000, 0x0000, 0x0000, 0x0000}, {0x0020, 0x0000, 0x0000, 0x0020}},
        {76, 85, 255, {0x7C00, 0x7C00, 0x7C00, 0x7C00}, {0xF820, 0xF800, 0xF800, 0xF820}},
    };
    for (const auto& c : cases) {
        for (bool rgb565 : {false, true}) {
            SCOPED_TRACE(testing::Message() << int{c.y} << "," << int{c.u} << "," << int{c.v} << (rgb565 ? " 565" : " 555"));
            library_.close();
            HostStream stream;
            stream.Describe(16, 16, 1, 16);
            std::memset(Codec().y[0], c.y, sizeof Codec().y[0]);
            std::memset(Codec().u[0], c.u, sizeof Codec().u[0]);
            std::memset(Codec().v[0], c.v, sizeof Codec().v[0]);
            ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
            if (rgb565) {
                stream.target.header.biCompression = 3;
                // A stream's first frame comes out RGB555, so the 565 words are read from a second
                // frame.
                ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
            }
            const uint16_t* words = rgb565 ? c.rgb565 : c.rgb555;
            // A 16-pixel row is 32 bytes, and each word is stored low byte first.
            const size_t at[4] = {0, 2, 32, 34};  // bytes of the first group
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(stream.pixels[at[i]], words[i] & 0xFF) << i;
                EXPECT_EQ(stream.pixels[at[i] + 1], words[i] >> 8) << i;
            }
        }
    }
}

TEST_F(Output, FirstFrameOfAStreamIsRgb555AndTheHeaderSaysSo) {
    HostStream stream;
    stream.Describe(16, 16, 1, 16);
    stream.target.header.biCompression = 3;
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    // The header is set back to 0 to match the RGB555 bytes actually produced.
    EXPECT_EQ(stream.target.header.biCompression, 0u);
    EXPECT_EQ(stream.pixels[1], 0x42) << "0x4210, RGB555 grey";
    stream.target.header.biCompression = 3;
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_EQ(stream.pixels[1], 0x84) << "0x8410, RGB565 grey";
}

TEST_F(Output, SwitchingTheSixteenBitLayoutRewritesEveryMacroblock) {
    // The host's buffer must hold one layout throughout: a frame in the
    // other layout converts every macroblock, as a reconfiguration does,
    // while frames that keep their layout convert only the marked ones.
    for (int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        library_.close();
        h263_.Reset();
        std::mt19937 random(77);
        HostStream stream;
        stream.Describe(48, 32, scale, 16);
        // 48 x 32 has 3 x 2 macroblocks.
        Codec().changeMapBytes = 6;
        std::vector<uint8_t> expected = stream.pixels;
        const struct {
            uint32_t compression;
            std::vector<uint8_t> map;
            bool everything;
        } frames[] = {
            {3, {1, 0, 0, 0, 0, 0}, true},   // opens the stream: RGB555, all converted
            {3, {0, 0, 1, 0, 0, 0}, true},   // now RGB565: all again
            {3, {0, 1, 0, 0, 0, 0}, false},  // still RGB565: only the marked one
            {3, {0, 0, 0, 0, 0, 0}, false},
            {0, {0, 0, 0, 1, 0, 0}, true},   // back to RGB555: all
            {0, {0, 0, 0, 0, 1, 0}, false},
        };
        for (size_t i = 0; i < std::size(frames); ++i) {
            SCOPED_TRACE(i);
            const Picture picture = Picture::Random(48, 32, random);
            picture.ShowIn(Codec(), 0);
            std::memcpy(Codec().changeMap, frames[i].map.data(), frames[i].map.size());
            stream.target.header.biCompression = frames[i].compression;
            ASSERT_EQ(Decode(stream, H263Frame(i == 0)), 0);
            // Frame 0 opens the stream and so is RGB555 whatever its header asked.
            const bool rgb565 = i > 0 && frames[i].compression != 0;
            const std::vector<uint8_t> converted = frames[i].everything ? std::vector<uint8_t>(6, 1) : frames[i].map;
            ReferenceConvert(rgb565 ? OutputFormat::Rgb565 : OutputFormat::Rgb555, scale == 2, false, picture, converted,
                             expected);
            ASSERT_EQ(stream.pixels, expected);
        }
    }
}

TEST_F(Output, ReversedRgb555PlacementOfA40By40Picture) {
    for (int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        library_.close();
        HostStream stream;
        stream.Describe(40, 40, scale, 16);
        stream.target.header.biHeight = -40 * scale;
        Picture picture(40, 40);
        for (int32_t row = 0; row < 40; ++row) {
            // Each plane row has luma row + 20, so a word shows which row it came from.
            std::memset(&picture.y[Picture::kLumaStride * static_cast<size_t>(row)], row + 20, Picture::kLumaStride);
        }
        picture.ShowIn(Codec(), 0);
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        EXPECT_EQ(stream.target.header.biHeight, -40 * scale);
        const size_t rowBytes = 80u * static_cast<size_t>(scale);
        const size_t rows = 40u * static_cast<size_t>(scale);
        auto wordAt = [&](size_t row, size_t word) {
            return static_cast<uint16_t>(stream.pixels[row * rowBytes + 2 * word] |
                                         stream.pixels[row * rowBytes + 2 * word + 1] << 8);
        };
        const uint8_t unset[2] = {kFill, kFill};
        const uint16_t fill = static_cast<uint16_t>(unset[0] | unset[1] << 8);
        // Plane row y lands in output row rows - 1 - scale * y.
        for (int32_t y : {0, 1, 31}) {
            // For example at 2x, plane row 31 lands in output row 80 - 1 - 62 = 17.
            const size_t row = rows - 1 - static_cast<size_t>(scale * y);
            EXPECT_EQ(wordAt(row, 0), ReferenceWord(false, y + 20, 128, 128, y, 0)) << "plane row " << y;
        }
        // Rows before the converted area, the columns past it, and at 2x
        // the row between stored rows are never written.
        for (size_t row = 0; row < rows - 32u * static_cast<size_t>(scale); ++row) EXPECT_EQ(wordAt(row, 0), fill) << row;
        // Only 2 whole macroblocks, 32 columns, are converted across, so word 32 * scale is the
        // first one past them.
        for (size_t row = 0; row < rows; ++row) EXPECT_EQ(wordAt(row, 32u * static_cast<size_t>(scale)), fill) << row;
        if (scale == 2) {
            // rows - 2 lies between the stored rows for plane rows 0 and 1.
            EXPECT_EQ(wordAt(rows - 2, 0), fill);
        }
    }
}

}  // namespace
}  // namespace zoduva_test
