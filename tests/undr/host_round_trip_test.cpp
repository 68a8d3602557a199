// Encoded pictures through DecFrame and the real module: the output is the
// reference conversion of the encoder's reconstruction, written exactly in
// the macroblocks that changed.
#include <algorithm>
#include <optional>

#include <zlib.h>

#include "undr_test_support.h"

namespace zoduva_undr_test {
namespace {

using namespace zoduva_undr;

// Each size and quality decodes five frames from one encoder and compares every output byte with
// the reference conversion of only the macroblocks that changed.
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
            // Empty until the first frame, so that frame's map marks every macroblock and the
            // whole picture must be written.
            std::optional<PictureBuffer> shown;
            for (int32_t t = 0; t < 5; ++t) {
                SCOPED_TRACE(t);
                std::vector<uint8_t> frame;
                ASSERT_EQ(encoder.Encode(ViewOf(Scene(size.width, size.height, t)), quality, frame), EncodeStatus::Ok);
                // Any byte the module writes outside a changed macroblock differs from expected,
                // which also starts as all kSentinel.
                std::fill(stream.pixels.begin(), stream.pixels.end(), kSentinel);
                ASSERT_EQ(Decode(stream, frame), 0);
                const PictureView held = encoder.Reconstruction()->View();
                const PictureView before = shown ? shown->View() : PictureView{};
                // Compares the previously shown reconstruction with the new one; with no previous
                // picture the map is all ones.
                const std::vector<uint8_t> map = ChangedMacroblocks(shown ? &before : nullptr, held);
                // With four or more macroblocks, Scene's moving block must leave some unchanged,
                // so the test really checks partial writes; 16 x 16 and 40 x 24 have fewer and are
                // skipped.
                if (t > 0 && map.size() >= 4) {
                    EXPECT_LT(std::count(map.begin(), map.end(), 1), static_cast<ptrdiff_t>(map.size()));
                }
                const std::vector<uint8_t> expected =
                    Converted(std::vector<uint8_t>(stream.pixels.size(), kSentinel), size.scale, held, map);
                ASSERT_TRUE(stream.pixels == expected);
                // The next frame's map is taken against this frame's reconstruction, copied
                // because the encoder's may change.
                if (!shown) shown.emplace();
                shown->CopyFrom(held);
            }
        }
    }
}

// A key frame of the plain type at quality 0: each sample is its own level,
// the planes one after the other in one zlib stream. Noise does not
// compress, so a 352 x 288 picture makes a frame of about 152 KB: longer
// than the encoder writes, which the module still decodes, handed whole
// through DEC_FrameEx.
std::vector<uint8_t> PlainKeyFrame(const Picture& picture) {
    const PictureView view = ViewOf(picture);
    std::vector<uint8_t> samples;
    // Chroma planes are half size rounded up: a width of 33 gives 17 chroma samples per row.
    const int32_t widths[3] = {view.width, (view.width + 1) / 2, (view.width + 1) / 2};
    const int32_t heights[3] = {view.height, (view.height + 1) / 2, (view.height + 1) / 2};
    const uint8_t* planes[3] = {view.y, view.u, view.v};
    const int32_t strides[3] = {view.yStride, view.uStride, view.vStride};
    for (int plane = 0; plane < 3; ++plane) {
        for (int32_t r = 0; r < heights[plane]; ++r) {
            // Only each plane's visible width is copied from every row, so the stride padding
            // never reaches the payload.
            const uint8_t* row = planes[plane] + static_cast<ptrdiff_t>(r) * strides[plane];
            samples.insert(samples.end(), row, row + widths[plane]);
        }
    }
    // Type byte, a zero byte, then width and height as 16-bit little-endian values: 352 is written
    // as 0x60, 0x01.
    std::vector<uint8_t> frame{kKeyPlain, 0, static_cast<uint8_t>(view.width & 0xFF), static_cast<uint8_t>(view.width >> 8),
                               static_cast<uint8_t>(view.height & 0xFF), static_cast<uint8_t>(view.height >> 8)};
    // compressBound gives the worst-case size; compress then lowers packed to the bytes it wrote,
    // and only those are appended.
    uLongf packed = compressBound(static_cast<uLong>(samples.size()));
    std::vector<uint8_t> payload(packed);
    EXPECT_EQ(compress(payload.data(), &packed, samples.data(), static_cast<uLong>(samples.size())), Z_OK);
    frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<ptrdiff_t>(packed));
    return frame;
}

TEST_F(UndrHost, KeyFramesLongerThanDataSizeCountsDecodeWhole) {
    for (int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        library_.close();
        zoduva_test::HostStream stream;
        DescribeUndr(stream, kMaxWidth, kMaxHeight, scale);
        for (uint32_t seed : {1u, 2u}) {
            const Picture picture = Noise(kMaxWidth, kMaxHeight, seed);
            const std::vector<uint8_t> frame = PlainKeyFrame(picture);
            // Over 65536 bytes, so the frame's length cannot be held in a 16-bit count.
            ASSERT_GT(frame.size(), 65536u);
            std::fill(stream.pixels.begin(), stream.pixels.end(), kSentinel);
            ASSERT_EQ(Decode(stream, frame), 0);
            // Every macroblock is marked, since a key frame replaces the whole picture.
            const std::vector<uint8_t> everything(zoduva::kMaxMacroblocks, 1);
            ASSERT_TRUE(stream.pixels ==
                        Converted(std::vector<uint8_t>(stream.pixels.size(), kSentinel), scale, ViewOf(picture), everything));
        }
    }
}

// Calls that bring no new picture convert nothing and leave the reference
// for the next inter frame.
TEST_F(UndrHost, CallsWithoutAPictureKeepIt) {
    zoduva_test::HostStream stream;
    DescribeUndr(stream, 48, 32);
    // Before any frame there is nothing to show: the call reports kResultNoPicture and leaves the
    // initial kFill bytes.
    EXPECT_EQ(DecodeWithoutData(stream), zoduva::kResultNoPicture) << "no picture yet";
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
        // Each call succeeds but writes no pixel, so the kSentinel fill survives.
        EXPECT_EQ(call.frame.empty() ? DecodeWithoutData(stream) : Decode(stream, call.frame), 0);
        EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kSentinel; }));
    }
    std::fill(stream.pixels.begin(), stream.pixels.end(), kSentinel);
    // The map is taken against first, the key frame's reconstruction: the calls before changed
    // neither the reference nor the shown picture.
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
        // On odd cycles an inter frame first must be refused, which shows no reference survived
        // the previous cycle's close.
        if (cycle % 2 == 1) {
            ASSERT_EQ(Decode(stream, inter), kErrorReference);
        }
        ASSERT_EQ(Decode(stream, key), 0);
        ASSERT_EQ(Decode(stream, inter), 0);
        // A close with a zero result is required on every cycle.
        ASSERT_EQ(library_.close(), 0);
    }
}

}  // namespace
}  // namespace zoduva_undr_test
