// The decoder on frames built byte by byte from docs/undr-format.md, and on
// every way a frame can be malformed, cut short or corrupted.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "undr_test_support.h"

namespace zoduva_undr_test {
namespace {

using namespace zoduva_undr;

// Compresses with zlib at level 6 into a buffer sized by compressBound, the worst case, then trims
// it to the length zlib reports. EXPECT_EQ is used rather than ASSERT_EQ because gtest only allows
// ASSERT_* in functions returning void.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf bytes = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(bytes);
    EXPECT_EQ(compress2(out.data(), &bytes, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(bytes);
    return out;
}

// Builds the six-byte frame header: type, quality byte, then width and height as 16-bit
// little-endian values. For example, width 300 becomes 0x2C, 0x01. Bits above 16 are dropped.
std::vector<uint8_t> Header(uint8_t type, uint8_t qualityByte, uint32_t width, uint32_t height) {
    return {type,
            qualityByte,
            static_cast<uint8_t>(width & 0xFF),
            static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(height & 0xFF),
            static_cast<uint8_t>(height >> 8)};
}

// Takes `a` by value so that callers keep their own vector; the appended copy is returned.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A key frame is the header followed directly by the deflated residuals, with no checksum or map.
std::vector<uint8_t> KeyFrame(uint8_t type, uint8_t qualityByte, uint32_t width, uint32_t height,
                              const std::vector<uint8_t>& residuals) {
    return Join(Header(type, qualityByte, width, height), Deflate(residuals));
}

// An inter frame adds, after the header, the reference checksum in four bytes, then the map bytes
// as given, and only then the deflated residuals.
std::vector<uint8_t> InterFrame(uint8_t type, uint8_t qualityByte, uint32_t width, uint32_t height, uint32_t checksum,
                                const std::vector<uint8_t>& map, const std::vector<uint8_t>& residuals) {
    std::vector<uint8_t> frame = Header(type, qualityByte, width, height);
    // Writes the checksum least significant byte first: shifts 0, 8, 16 and 24.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(checksum >> shift));
    return Join(Join(frame, map), Deflate(residuals));
}

// Counts one luma sample per pixel plus two chroma planes of half size, rounded up. For example,
// 40 x 24 gives 960 + 2 * 20 * 12 = 1440, and 300 x 3 gives 900 + 2 * 150 * 2 = 1500.
size_t SamplesOf(int32_t width, int32_t height) {
    return static_cast<size_t>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
}

// Indexes by the plane's stride, which PictureBuffer gives per plane and not per picture, so rows
// are not packed at the picture's width.
uint8_t At(const PictureBuffer& picture, int32_t plane, int32_t x, int32_t y) {
    return picture.Plane(plane)[y * PictureBuffer::Stride(plane) + x];
}

// The documented layouts, written out by hand: plain key frame, temporal
// and spatial inter frames with their checksum and map.
TEST(UndrDecoder, DocumentedLayouts) {
    // 300 x 3 (chroma 150 x 2) at quality 3: step 4, levels 0..63, each
    // level L shown as 4L + 1.
    const int32_t width = 300, height = 3;
    // Distinct levels per plane, column and row, kept below 64 so that they fit the quality-3
    // range.
    auto level = [](int32_t plane, int32_t x, int32_t y) { return (x * (plane + 1) + 7 * y) % 64; };
    std::vector<uint8_t> residuals;
    // Residuals are laid out plane by plane (Y, then the two chroma planes) and row by row within
    // each plane. This is the order the key frame payload is read in.
    for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t w = plane == 0 ? width : 150, h = plane == 0 ? height : 2;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) residuals.push_back(static_cast<uint8_t>(level(plane, x, y)));
        }
    }
    Decoder decoder;
    const auto key = KeyFrame(0x00, 3, width, height, residuals);
    ASSERT_EQ(decoder.Decode(key.data(), key.size()), 0);
    // Holds what each plane should look like, packed at the plane's own width. Later steps edit it
    // before or after each decode.
    std::vector<std::vector<uint8_t>> expected(3);
    for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t w = plane == 0 ? width : 150, h = plane == 0 ? height : 2;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) expected[plane].push_back(static_cast<uint8_t>(4 * level(plane, x, y) + 1));
        }
    }
    // Compares every sample of every plane. SCOPED_TRACE names the decode step that produced a
    // mismatch.
    auto checkPicture = [&](const char* after) {
        SCOPED_TRACE(after);
        ASSERT_EQ(decoder.Picture().Width(), width);
        ASSERT_EQ(decoder.Picture().Height(), height);
        for (int32_t plane = 0; plane < 3; ++plane) {
            const int32_t w = plane == 0 ? width : 150, h = plane == 0 ? height : 2;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(At(decoder.Picture(), plane, x, y), expected[plane][static_cast<size_t>(y * w + x)])
                        << plane << " " << x << "," << y;
                }
            }
        }
    };
    checkPicture("key frame");
    // CRC-32 over the three expected planes in order, packed without stride. The inter frames
    // carry this value as their reference, so the decoder must accept it as the checksum of its
    // current picture.
    auto checksum = [&] {
        uLong crc = crc32(0L, Z_NULL, 0);
        for (const auto& plane : expected) crc = crc32(crc, plane.data(), static_cast<uInt>(plane.size()));
        return static_cast<uint32_t>(crc);
    };
    // 19 x 1 macroblocks: a 3-byte map. Macroblock 1 covers Y columns
    // 16..31 and chroma columns 8..15.
    auto setRegion = [&](int32_t macroblock, const std::function<uint8_t(int32_t, int32_t, int32_t)>& value) {
        // Returns residuals for one macroblock in plane order, and also sets the expected samples
        // there to 41 (level 10 at step 4) for the frame about to be decoded.
        std::vector<uint8_t> out;
        for (int32_t plane = 0; plane < 3; ++plane) {
            // Macroblocks are 16 samples wide in Y and 8 in chroma. Every row is covered, since
            // the picture is only 3 rows tall.
            const int32_t side = plane == 0 ? 16 : 8, w = plane == 0 ? width : 150, h = plane == 0 ? height : 2;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = side * macroblock; x < side * (macroblock + 1); ++x) {
                    out.push_back(value(plane, x, y));
                    expected[plane][static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(4 * 10 + 1);
                }
            }
        }
        return out;
    };
    // Temporal: each residual takes the reference's level (4L + 1) / 4 to 10.
    const uint32_t before = checksum();
    // The subtraction wraps modulo 256. For example, level 63 gives (10 - 63) & 0xFF = 203, so
    // this only lands on 10 if the decoder adds residuals to the reference level modulo 256.
    const auto temporal = setRegion(1, [&](int32_t plane, int32_t x, int32_t y) {
        return static_cast<uint8_t>((10 - level(plane, x, y)) & 0xFF);
    });
    // Map bit 1 of the first byte is set, so only macroblock 1 is coded. Three bytes cover the 19
    // macroblocks, since 300 / 16 rounds up to 19.
    const auto interTemporal = InterFrame(0x20, 3, width, height, before, {0x02, 0x00, 0x00}, temporal);
    ASSERT_EQ(decoder.Decode(interTemporal.data(), interTemporal.size()), 0);
    checkPicture("temporal inter frame");
    // Spatial: the first sample of each plane's region is predicted 0, the
    // others from their neighbours inside the region, so 10 then zeros.
    const uint32_t middle = checksum();
    // Guards that the temporal frame changed the checksum, so the spatial frame's reference check
    // really tells the two pictures apart.
    ASSERT_NE(middle, before);
    // Macroblock 18 is the partial one: Y columns 288..299, chroma 144..149.
    std::vector<uint8_t> partial;
    // Only the columns the partial macroblock actually covers are sent: 12 Y columns by 3 rows and
    // 6 chroma columns by 2 rows.
    for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t first = plane == 0 ? 288 : 144, w = plane == 0 ? width : 150, h = plane == 0 ? height : 2;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = first; x < w; ++x) partial.push_back(x == first && y == 0 ? 10 : 0);
        }
    }
    // Byte 2, bit 2 of the map is set, which is macroblock 8 * 2 + 2 = 18.
    const auto interSpatial = InterFrame(0x10, 3, width, height, middle, {0x00, 0x00, 0x04}, partial);
    ASSERT_EQ(decoder.Decode(interSpatial.data(), interSpatial.size()), 0);
    // The region now reconstructs to level 10 everywhere, so it shows 41 like macroblock 1.
    for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t first = plane == 0 ? 288 : 144, w = plane == 0 ? width : 150, h = plane == 0 ? height : 2;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = first; x < w; ++x) expected[plane][static_cast<size_t>(y * w + x)] = 41;
        }
    }
    checkPicture("spatial inter frame");
}

// The bytes of the worked example in docs/undr-format.md.
TEST(UndrDecoder, WorkedExampleOfTheFormatDocument) {
    const std::vector<uint8_t> key = {0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x78, 0xda, 0xe3, 0x12,
                                      0x91, 0xd3, 0x68, 0x68, 0x00, 0x00, 0x03, 0x16, 0x01, 0x65};
    const std::vector<uint8_t> inter = {0x20, 0x00, 0x02, 0x00, 0x02, 0x00, 0x18, 0x9f, 0x9a, 0xd5, 0x01,
                                        0x78, 0xda, 0x63, 0x64, 0x00, 0x01, 0x00, 0x00, 0x0c, 0x00, 0x02};
    Decoder decoder;
    // The decoder's own checksum of the picture must equal the value the inter frame below
    // carries.
    ASSERT_EQ(decoder.Decode(key.data(), key.size()), kDecoded);
    EXPECT_EQ(ChecksumOf(decoder.Picture().View()), 0xd59a9f18u);
    ASSERT_EQ(decoder.Decode(inter.data(), inter.size()), kDecoded);
    const PictureBuffer& picture = decoder.Picture();
    // Expected samples of the documented 2 x 2 picture after the inter frame: four Y samples and
    // the single chroma sample of each chroma plane.
    EXPECT_EQ(At(picture, 0, 0, 0), 11);
    EXPECT_EQ(At(picture, 0, 1, 0), 20);
    EXPECT_EQ(At(picture, 0, 0, 1), 30);
    EXPECT_EQ(At(picture, 0, 1, 1), 40);
    EXPECT_EQ(At(picture, 1, 0, 0), 128);
    EXPECT_EQ(At(picture, 2, 0, 0), 128);
}

// Predicted key frames: a residual of C first, then zeros, fills each coded
// region (whole planes for 0x01, every macroblock for 0x11) with C.
TEST(UndrDecoder, PredictedKeyFramesRestartPredictionInEachRegion) {
    // 20 is one full 16-sample macroblock plus a 4-sample one, in each direction.
    const int32_t width = 20, height = 20;  // 2 x 2 macroblocks, three partial
    // For type 0x01 the regions are the whole planes. For 0x11 they are left empty and built below
    // from the macroblock tables.
    const struct {
        uint8_t type;
        std::vector<Region> regions[3];
    } cases[] = {
        {0x01, {{{0, 0, 20, 20}}, {{0, 0, 10, 10}}, {{0, 0, 10, 10}}}},
        {0x11, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        std::vector<uint8_t> residuals;
        std::vector<std::pair<Region, uint8_t>> filled[3];
        auto add = [&](int32_t plane, const Region& r, uint8_t value) {
            // Each region gets its constant as the first residual and zeros after it. At quality 0
            // the test expects the level to come back unchanged as the sample.
            for (size_t i = 0; i < r.Samples(); ++i) residuals.push_back(i == 0 ? value : 0);
            filled[plane].push_back({r, value});
        };
        if (c.type == 0x01) {
            for (int32_t plane = 0; plane < 3; ++plane) add(plane, c.regions[plane][0], static_cast<uint8_t>(50 + plane));
        } else {
            // Residuals are ordered macroblock by macroblock, each with Y, then the two chroma
            // regions. The values 10 * (m + 1) + plane differ per region, so prediction carried
            // over from a neighbouring region would show as a wrong sample.
            const Region luma[4] = {{0, 0, 16, 16}, {16, 0, 4, 16}, {0, 16, 16, 4}, {16, 16, 4, 4}};
            const Region chroma[4] = {{0, 0, 8, 8}, {8, 0, 2, 8}, {0, 8, 8, 2}, {8, 8, 2, 2}};
            for (int32_t m = 0; m < 4; ++m) {
                for (int32_t plane = 0; plane < 3; ++plane) {
                    add(plane, plane == 0 ? luma[m] : chroma[m], static_cast<uint8_t>(10 * (m + 1) + plane));
                }
            }
        }
        Decoder decoder;
        const auto frame = KeyFrame(c.type, 0, width, height, residuals);
        ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), 0);
        for (int32_t plane = 0; plane < 3; ++plane) {
            for (const auto& [r, value] : filled[plane]) {
                for (int32_t y = r.y; y < r.y + r.height; ++y) {
                    for (int32_t x = r.x; x < r.x + r.width; ++x) ASSERT_EQ(At(decoder.Picture(), plane, x, y), value);
                }
            }
        }
    }
}

// Every test starts from a decoder holding the 40 x 24 key_ picture, a copy of it, and its
// checksum. Refused frames are checked against that copy.
class UndrDecoderErrors : public testing::Test {
protected:
    // A 40 x 24 picture (3 x 2 macroblocks, a one-byte map) held as the
    // reference.
    void SetUp() override {
        ASSERT_EQ(decoder_.Decode(key_.data(), key_.size()), 0);
        // The copy is taken before any case runs, so that a refusal that altered the picture, even
        // partly, is caught.
        snapshot_.CopyFrom(decoder_.Picture().View());
        // Inter frames built with this value reference the fixture picture. Because refusals must
        // keep the picture, the value stays valid across all cases.
        checksum_ = ChecksumOf(decoder_.Picture().View());
    }

    void ExpectPictureKept() const {
        ASSERT_TRUE(decoder_.HasPicture());
        ASSERT_EQ(decoder_.Picture().Width(), 40);
        ASSERT_EQ(decoder_.Picture().Height(), 24);
        EXPECT_EQ(MaxDifference(decoder_.Picture().View(), snapshot_.View()), 0);
    }

    // Values cycle 0..250, so the reference is not uniform and any overwrite changes it.
    static std::vector<uint8_t> Pattern(size_t samples) {
        std::vector<uint8_t> out(samples);
        for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(i % 251);
        return out;
    }

    // Residuals of level 0 (step 2, levels 0..127) but one of 200.
    static std::vector<uint8_t> LevelTooHighAt(size_t samples, size_t at) {
        // The one bad level sits after many good ones, at the given index.
        std::vector<uint8_t> out(samples, 0);
        out[at] = 200;
        return out;
    }

    const std::vector<uint8_t> key_ = KeyFrame(0x00, 0, 40, 24, Pattern(SamplesOf(40, 24)));
    Decoder decoder_;
    PictureBuffer snapshot_;
    uint32_t checksum_ = 0;
};

TEST_F(UndrDecoderErrors, MalformedFramesAreRefusedAndKeepThePicture) {
    // One full macroblock of zero residuals: 16 * 16 Y plus two 8 * 8 chroma blocks, 384 samples.
    const std::vector<uint8_t> oneMacroblock(16 * 16 + 2 * 8 * 8, 0);
    const struct {
        const char* name;
        std::function<std::vector<uint8_t>()> frame;
        int16_t expected;
    } cases[] = {
        {"unknown type", [&] { auto f = key_; f[0] = 0x30; return f; }, kErrorMalformed},
        {"a directory's count byte", [&] { auto f = key_; f[0] = 0x05; return f; }, kErrorMalformed},
        {"header cut short", [&] { return std::vector<uint8_t>(key_.begin(), key_.begin() + 5); }, kErrorMalformed},
        {"reserved quality bits", [&] { auto f = key_; f[1] = 0x20; return f; }, kErrorMalformed},
        {"frame longer than any valid one", [&] { auto f = key_; f.resize(kMaxDecodableFrameBytes + 1); return f; }, kErrorMalformed},
        {"width 0", [&] { return KeyFrame(0x00, 0, 0, 24, {}); }, kErrorSize},
        {"width 353", [&] { return KeyFrame(0x00, 0, kMaxWidth + 1, 24, Pattern(SamplesOf(kMaxWidth + 1, 24))); }, kErrorSize},
        {"height 0", [&] { return KeyFrame(0x00, 0, 40, 0, {}); }, kErrorSize},
        {"height 289", [&] { return KeyFrame(0x00, 0, 40, kMaxHeight + 1, Pattern(SamplesOf(40, kMaxHeight + 1))); }, kErrorSize},
        {"no payload", [&] { return Header(0x01, 0, 40, 24); }, kErrorPayload},
        {"size claims more than the payload", [&] { auto f = key_; f[2] = 48; return f; }, kErrorPayload},
        {"size claims less than the payload", [&] { auto f = key_; f[4] = 16; return f; }, kErrorPayload},
        {"bytes after the payload", [&] { return Join(key_, {0}); }, kErrorPayload},
        {"corrupt payload", [&] { auto f = key_; f.back() ^= 1; return f; }, kErrorPayload},
        // Good levels first, so that a decoder that wrote as it went would
        // show it.
        {"level beyond the quantiser", [&] { return KeyFrame(0x00, 1, 40, 24, LevelTooHighAt(SamplesOf(40, 24), 500)); },
         kErrorLevel},
        {"level beyond the quantiser in a macroblock",
         [&] { return InterFrame(0x10, 1, 40, 24, checksum_, {0x01}, LevelTooHighAt(oneMacroblock.size(), 300)); },
         kErrorLevel},
        {"inter frame of another size",
         [&] { return InterFrame(0x20, 0, 48, 24, checksum_, {0x01}, oneMacroblock); }, kErrorReference},
        {"inter frame against another picture",
         [&] { return InterFrame(0x20, 0, 40, 24, checksum_ ^ 1, {0x01}, oneMacroblock); }, kErrorReference},
        {"map cut short",
         [&] { auto f = InterFrame(0x10, 0, 40, 24, checksum_, {0x01}, oneMacroblock); f.resize(10); return f; },
         kErrorMalformed},
        {"map bit past the last macroblock",
         [&] { return InterFrame(0x10, 0, 40, 24, checksum_, {0x41}, oneMacroblock); }, kErrorMalformed},
        {"map claims more macroblocks than the payload",
         [&] { return InterFrame(0x10, 0, 40, 24, checksum_, {0x03}, oneMacroblock); }, kErrorPayload},
    };
    // All cases share one decoder. Each must return its error and leave the reference untouched
    // for the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> frame = c.frame();
        // Each case changes only one thing relative to a valid frame. For example, f[2] = 48 makes
        // the width 48 while the payload holds 40-wide planes, and resize(10) keeps the header and
        // checksum but drops the map. Map 0x41 sets bit 6, but only macroblocks 0..5 exist.
        EXPECT_EQ(decoder_.Decode(frame.data(), frame.size()), c.expected);
        ExpectPictureKept();
    }
    // The same inter frame, well formed, is taken.
    const auto good = InterFrame(0x10, 0, 40, 24, checksum_, {0x01}, oneMacroblock);
    // Decoding this valid inter frame after all the refusals shows that the errors came from the
    // edits, not from the base frame or a damaged reference.
    EXPECT_EQ(decoder_.Decode(good.data(), good.size()), kDecoded);
}

TEST_F(UndrDecoderErrors, InterFrameBeforeAnyKeyFrame) {
    Decoder fresh;
    // A new decoder has no picture, so any inter frame has nothing to reference, whatever its
    // checksum.
    const auto frame = InterFrame(0x20, 0, 40, 24, 0, {0x00}, {});
    EXPECT_EQ(fresh.Decode(frame.data(), frame.size()), kErrorReference);
    EXPECT_FALSE(fresh.HasPicture());
}

TEST_F(UndrDecoderErrors, FrameWithoutPictureKeepsThePicture) {
    // Type 0x80 is expected to be accepted as carrying no picture, so it must leave the current
    // one unchanged.
    const std::vector<uint8_t> frame = {0x80, 0x01, 0x02};
    EXPECT_EQ(decoder_.Decode(frame.data(), frame.size()), kNoPictureDecoded);
    ExpectPictureKept();
}

// Frames made by the encoder, cut at every length: each is refused.
TEST_F(UndrDecoderErrors, EveryTruncationIsRefused) {
    // Two consecutive encoder frames of the same scene size: the first a key frame, the second an
    // inter frame referencing it.
    UndrEncoder encoder;
    std::vector<uint8_t> key, inter;
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(40, 24, 0)), 5, key), EncodeStatus::Ok);
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(40, 24, 1)), 5, inter), EncodeStatus::Ok);
    ASSERT_EQ(decoder_.Decode(key.data(), key.size()), kDecoded);
    // The reference is reset to the encoder's key frame, so the fixture's copy must be retaken for
    // ExpectPictureKept.
    snapshot_.CopyFrom(decoder_.Picture().View());
    for (const auto* frame : {&key, &inter}) {
        for (size_t length = 1; length < frame->size(); ++length) {
            // Tells key from inter by the first byte, which the test assumes differs between the
            // two frames.
            SCOPED_TRACE(testing::Message() << ((*frame)[0] == key[0] ? "key" : "inter") << " cut to " << length);
            // An exact allocation, so that a read past the end is caught.
            const std::vector<uint8_t> cut(frame->begin(), frame->begin() + static_cast<ptrdiff_t>(length));
            // Any negative result counts as a refusal. The exact error depends on where the cut
            // falls.
            EXPECT_LT(decoder_.Decode(cut.data(), cut.size()), 0);
            ExpectPictureKept();
        }
    }
    // After every truncated copy is refused, the whole inter frame still matches the unchanged
    // reference and decodes.
    EXPECT_EQ(decoder_.Decode(inter.data(), inter.size()), kDecoded);
}

// Random byte flips: a frame is decoded or refused, never read past, and a
// refusal keeps the picture.
TEST_F(UndrDecoderErrors, ByteFlipsAreDecodedOrRefused) {
    UndrEncoder encoder;
    std::vector<std::vector<uint8_t>> frames(3);
    for (int32_t t = 0; t < 3; ++t) ASSERT_EQ(encoder.Encode(ViewOf(Scene(40, 24, t)), 9, frames[t]), EncodeStatus::Ok);
    // A fixed seed makes the flips, and any failing trial number, repeatable.
    std::mt19937 random(77);
    int refused = 0;
    for (int trial = 0; trial < 600; ++trial) {
        Decoder decoder;
        ASSERT_EQ(decoder.Decode(frames[0].data(), frames[0].size()), kDecoded);
        PictureBuffer before;
        before.CopyFrom(decoder.Picture().View());
        std::vector<uint8_t> frame = frames[trial % 3];
        // Cycles through the three frames and one to three flips.
        const int flips = 1 + trial % 3;
        for (int i = 0; i < flips; ++i) {
            // XOR with 1..255, never 0, so each flip really changes the byte. Two flips may still
            // hit the same position.
            frame[random() % frame.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        }
        const int16_t result = decoder.Decode(frame.data(), frame.size());
        // A refusal must leave the picture as it was after the key frame. An acceptance must be
        // one of the two success codes.
        if (result < 0) {
            ++refused;
            ASSERT_EQ(decoder.Picture().Width(), before.Width());
            ASSERT_EQ(MaxDifference(decoder.Picture().View(), before.View()), 0) << "trial " << trial;
        } else {
            ASSERT_TRUE(result == kDecoded || result == kNoPictureDecoded) << result;
        }
    }
    // Most corrupted frames are expected to be caught, not only ones that fail to decompress.
    EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace zoduva_undr_test
