// The encoder against the decoder: every coding round-trips to exactly the
// encoder's reconstruction, within the quantiser's error of the source; key
// frames come when they must; refusals leave both sides in step; layers are
// streams of their own; what does not fit the format's limits is coded
// coarser when asked to, and only what fits at no quality is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "undr_test_support.h"

namespace zoduva_undr_test {
namespace {

using namespace zoduva_undr;

// The map of an inter frame as bits, from its documented place (after the
// ten header bytes).
std::vector<bool> MapOf(const std::vector<uint8_t>& frame, int32_t macroblocks) {
    std::vector<bool> bits;
    for (int32_t i = 0; i < macroblocks; ++i) bits.push_back(((frame[10 + i / 8] >> (i % 8)) & 1) != 0);
    return bits;
}

void ExpectInStep(const Decoder& decoder, const UndrEncoder& encoder, int32_t layer = 0) {
    const PictureBuffer* held = encoder.Reconstruction(layer);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(decoder.Picture().Width(), held->Width());
    ASSERT_EQ(decoder.Picture().Height(), held->Height());
    ASSERT_EQ(MaxDifference(decoder.Picture().View(), held->View()), 0);
}

// Decodes each layer of a layered frame with that layer's own decoder,
// which must stay in step with the encoder. With qualities (and the source
// picture), each picture layer also names its quality and holds the source
// within that quality's error.
void DecodeEveryLayer(const std::vector<std::vector<uint8_t>>& layers, std::vector<Decoder>& decoders,
                      const UndrEncoder& encoder, const std::vector<int32_t>* qualities = nullptr,
                      const Picture* source = nullptr) {
    for (size_t i = 0; i < layers.size(); ++i) {
        SCOPED_TRACE(i);
        if (qualities != nullptr && layers[i][0] != kNoPicture) {
            EXPECT_EQ(layers[i][1], (*qualities)[i]);
        }
        ASSERT_GE(decoders[i].Decode(layers[i].data(), layers[i].size()), 0);
        ExpectInStep(decoders[i], encoder, static_cast<int32_t>(i));
        if (qualities != nullptr) {
            EXPECT_LE(MaxDifference(decoders[i].Picture().View(), ViewOf(*source)), MaxErrorOf((*qualities)[i]));
        }
    }
}

// base with a grain of -amplitude..amplitude on every sample inside the
// picture: detail that prediction does not remove, so that the frame's size
// falls with each coarser quality.
Picture Grainy(Picture base, int32_t amplitude, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-amplitude, amplitude);
    auto add = [&](std::vector<uint8_t>& plane, int32_t stride, int32_t width, int32_t height) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t& sample = plane[static_cast<size_t>(y * stride + x)];
                sample = static_cast<uint8_t>(std::clamp(sample + grain(random), 0, 255));
            }
        }
    };
    const int32_t chromaWidth = (base.width + 1) / 2, chromaHeight = (base.height + 1) / 2;
    add(base.y, Picture::kLumaStride, base.width, base.height);
    add(base.u, Picture::kChromaStride, chromaWidth, chromaHeight);
    add(base.v, Picture::kChromaStride, chromaWidth, chromaHeight);
    return base;
}

// Whether a frame fits is decided by the run-length pass (and, where that
// alone does not fit, one pass at zlib's level): level 1 keeps these tests
// fast.
EncoderSettings Fitting(bool coarsenToFit) {
    EncoderSettings settings;
    settings.compressionLevel = 1;
    settings.coarsenToFit = coarsenToFit;
    return settings;
}

TEST(UndrEncoder, EveryCodingRoundTripsWithinTheQuantiserError) {
    const struct {
        KeyCoding key;
        InterCoding inter;
        uint8_t keyType, interType;  // 0xFF: the smallest, any
    } codings[] = {
        {KeyCoding::Plain, InterCoding::Spatial, 0x00, 0x10},
        {KeyCoding::Predicted, InterCoding::Temporal, 0x01, 0x20},
        {KeyCoding::Macroblocks, InterCoding::Spatial, 0x11, 0x10},
        {KeyCoding::Smallest, InterCoding::Smallest, 0xFF, 0xFF},
    };
    const struct {
        int32_t width, height;
    } sizes[] = {{16, 16}, {40, 24}, {17, 9}, {176, 144}};
    for (const auto& coding : codings) {
        for (const auto& size : sizes) {
            for (int32_t quality : {0, 5, 31}) {
                SCOPED_TRACE(testing::Message() << "key " << static_cast<int>(coding.key) << " inter "
                                                << static_cast<int>(coding.inter) << " " << size.width << "x"
                                                << size.height << " q" << quality);
                EncoderSettings settings;
                settings.keyCoding = coding.key;
                settings.interCoding = coding.inter;
                settings.keyInterval = 3;
                UndrEncoder encoder(settings);
                Decoder decoder;
                for (int32_t t = 0; t < 5; ++t) {
                    const Picture source = Scene(size.width, size.height, t);
                    std::vector<uint8_t> frame;
                    ASSERT_EQ(encoder.Encode(ViewOf(source), quality, frame), EncodeStatus::Ok);
                    const bool key = t % 3 == 0;
                    ASSERT_EQ(encoder.LastWasKey(), key);
                    const uint8_t type = key ? coding.keyType : coding.interType;
                    if (type != 0xFF && frame[0] != kNoPicture) {
                        ASSERT_EQ(frame[0], type);
                    }
                    ASSERT_EQ(frame[1], quality);
                    const int16_t result = decoder.Decode(frame.data(), frame.size());
                    ASSERT_EQ(result, frame[0] == kNoPicture ? kNoPictureDecoded : kDecoded);
                    ExpectInStep(decoder, encoder);
                    EXPECT_LE(MaxDifference(decoder.Picture().View(), ViewOf(source)), MaxErrorOf(quality));
                }
            }
        }
    }
}

TEST(UndrEncoder, InterFramesCodeOnlyMacroblocksBeyondTheError) {
    // 48 x 40: 3 x 3 macroblocks, the bottom row partial.
    const struct {
        int32_t quality;
        int32_t plane, x, y, delta;
        int32_t macroblock;  // -1: nothing to code
    } cases[] = {
        {0, 0, 20, 5, 1, 1},   {0, 1, 23, 3, 1, 2},    {0, 2, 0, 19, -1, 6},  {0, 0, 47, 39, 1, 8},
        {7, 0, 20, 5, 4, -1},  {7, 0, 20, 5, 5, 1},    {7, 1, 23, 3, -4, -1}, {7, 2, 10, 12, 5, 4},
        {31, 0, 0, 0, 16, -1}, {31, 0, 40, 36, 17, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "q" << c.quality << " plane " << c.plane << " at " << c.x << "," << c.y
                                        << " by " << c.delta);
        // A mid-grey picture: every change stays inside 0..255, and the
        // reconstruction of 128 at any step is within the error.
        Picture source(48, 40);
        UndrEncoder encoder;
        Decoder decoder;
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.Encode(ViewOf(source), c.quality, frame), EncodeStatus::Ok);
        ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
        // The change is against what the decoder holds, not the source.
        Picture changed = ToPicture(encoder.Reconstruction()->View());
        std::vector<uint8_t>& plane = c.plane == 0 ? changed.y : c.plane == 1 ? changed.u : changed.v;
        const int32_t stride = c.plane == 0 ? Picture::kLumaStride : Picture::kChromaStride;
        uint8_t& sample = plane[static_cast<size_t>(c.y * stride + c.x)];
        sample = static_cast<uint8_t>(sample + c.delta);
        ASSERT_EQ(encoder.Encode(ViewOf(changed), c.quality, frame), EncodeStatus::Ok);
        if (c.macroblock < 0) {
            EXPECT_EQ(frame, UndrEncoder::NoPictureFrame());
            continue;
        }
        ASSERT_TRUE(IsInterType(frame[0]));
        const std::vector<bool> map = MapOf(frame, 9);
        for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(map[static_cast<size_t>(i)], i == c.macroblock) << i;
        ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
        ExpectInStep(decoder, encoder);
    }
}

TEST(UndrEncoder, KeyFramesComeWhenTheyMust) {
    EncoderSettings settings;
    settings.keyInterval = 4;
    UndrEncoder encoder(settings);
    Decoder decoder;
    const struct {
        int32_t width, quality;
        bool request, key;
    } frames[] = {
        {32, 3, false, true},    // the first
        {32, 3, false, false},
        {32, 9, false, false},   // another quality stays inter
        {32, 9, true, true},     // asked for
        {32, 9, false, false},
        {48, 9, false, true},    // another size
        {48, 9, false, false},
        {48, 9, false, false},
        {48, 9, false, false},
        {48, 9, false, true},    // four frames on
    };
    int32_t t = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(t);
        if (f.request) encoder.RequestKeyFrame();
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.Encode(ViewOf(Scene(f.width, 32, t++)), f.quality, frame), EncodeStatus::Ok);
        EXPECT_EQ(encoder.LastWasKey(), f.key);
        EXPECT_EQ(IsKeyType(frame[0]), f.key);
        ASSERT_GE(decoder.Decode(frame.data(), frame.size()), 0);
        ExpectInStep(decoder, encoder);
    }
}

TEST(UndrEncoder, AnUnchangedPictureSendsNoPictureOrAnEmptyMap) {
    for (bool noPicture : {true, false}) {
        SCOPED_TRACE(noPicture);
        EncoderSettings settings;
        settings.noPictureWhenUnchanged = noPicture;
        UndrEncoder encoder(settings);
        Decoder decoder;
        const Picture source = Scene(40, 24, 0);
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.Encode(ViewOf(source), 12, frame), EncodeStatus::Ok);
        ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
        ASSERT_EQ(encoder.Encode(ViewOf(source), 12, frame), EncodeStatus::Ok);
        if (noPicture) {
            EXPECT_EQ(frame, UndrEncoder::NoPictureFrame());
            EXPECT_EQ(decoder.Decode(frame.data(), frame.size()), kNoPictureDecoded);
        } else {
            ASSERT_TRUE(IsInterType(frame[0]));
            for (bool bit : MapOf(frame, 6)) EXPECT_FALSE(bit);
            EXPECT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
        }
        ExpectInStep(decoder, encoder);
    }
}

TEST(UndrEncoder, RefusalsLeaveEncoderAndDecoderInStep) {
    const Picture good = Scene(40, 24, 0);
    auto with = [&](auto change) {
        PictureView view = ViewOf(good);
        change(view);
        return view;
    };
    EncoderSettings badInterval;
    badInterval.keyInterval = -1;
    EncoderSettings badLevel;
    badLevel.compressionLevel = 10;
    const struct {
        const char* name;
        EncoderSettings settings;
        PictureView picture;
        int32_t quality;
        EncodeStatus expected;
    } cases[] = {
        {"no luma plane", {}, with([](PictureView& v) { v.y = nullptr; }), 0, EncodeStatus::BadPicture},
        {"no Cr plane", {}, with([](PictureView& v) { v.v = nullptr; }), 0, EncodeStatus::BadPicture},
        {"width 0", {}, with([](PictureView& v) { v.width = 0; }), 0, EncodeStatus::BadPicture},
        {"width 353", {}, with([](PictureView& v) { v.width = 353; }), 0, EncodeStatus::BadPicture},
        {"height 289", {}, with([](PictureView& v) { v.height = 289; }), 0, EncodeStatus::BadPicture},
        {"luma stride narrower", {}, with([](PictureView& v) { v.yStride = 39; }), 0, EncodeStatus::BadPicture},
        {"chroma stride narrower", {}, with([](PictureView& v) { v.uStride = 19; }), 0, EncodeStatus::BadPicture},
        {"quality -1", {}, ViewOf(good), -1, EncodeStatus::BadQuality},
        {"quality 32", {}, ViewOf(good), 32, EncodeStatus::BadQuality},
        {"key interval -1", badInterval, ViewOf(good), 0, EncodeStatus::BadSettings},
        {"compression level 10", badLevel, ViewOf(good), 0, EncodeStatus::BadSettings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UndrEncoder encoder(c.settings);
        std::vector<uint8_t> frame{1, 2, 3};
        EXPECT_EQ(encoder.Encode(c.picture, c.quality, frame), c.expected);
        EXPECT_TRUE(frame.empty());
        EXPECT_EQ(encoder.Reconstruction(), nullptr);
    }

    // Noise at quality 0 does not fit 32767 bytes: refused between two
    // accepted frames, it must not move the encoder's reference.
    UndrEncoder encoder;
    Decoder decoder;
    std::vector<uint8_t> frame;
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(352, 288, 0)), 0, frame), EncodeStatus::Ok);
    ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
    EXPECT_EQ(encoder.Encode(ViewOf(Noise(352, 288, 5)), 0, frame), EncodeStatus::TooLarge);
    EXPECT_TRUE(frame.empty());
    ASSERT_EQ(encoder.Encode(ViewOf(Scene(352, 288, 1)), 0, frame), EncodeStatus::Ok);
    EXPECT_FALSE(encoder.LastWasKey());
    ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
    ExpectInStep(decoder, encoder);
    EXPECT_EQ(MaxDifference(decoder.Picture().View(), ViewOf(Scene(352, 288, 1))), 0);
}

// A frame over 32767 bytes at the asked quality is coded at the first
// coarser quality it fits at: the frame says that quality, the decoder
// holds exactly the encoder's reconstruction, and inter frames go on from
// it. An encoder that must not coarsen refuses each finer quality and
// makes the same bytes at the one used.
TEST(UndrEncoder, AFrameOverTheLimitIsCodedAtTheFirstCoarserQualityThatFits) {
    // Grainy pictures between flat grey ones, from which temporal
    // prediction gains nothing: they are over 32767 bytes up to about
    // quality 9 as key frames and 11 as inter frames.
    const Picture grey(352, 288);
    const struct {
        Picture picture;
        bool coarser;
    } frames[] = {
        {Grainy(Scene(352, 288, 0), 5, 1), true},  // key, over
        {grey, false},                             // inter, fits
        {Grainy(Scene(352, 288, 2), 5, 2), true},  // inter, over
        {grey, false},
        {Grainy(Scene(352, 288, 4), 5, 3), true},
    };
    // Two asked qualities, so that the first that fits is an odd and an
    // even number of steps away.
    for (int32_t asked : {8, 9}) {
        UndrEncoder encoder(Fitting(true));
        UndrEncoder pinned(Fitting(false));
        Decoder decoder;
        int32_t t = 0;
        for (const auto& f : frames) {
            SCOPED_TRACE(testing::Message() << "q" << asked << " frame " << t++);
            std::vector<uint8_t> frame;
            ASSERT_EQ(encoder.Encode(ViewOf(f.picture), asked, frame), EncodeStatus::Ok);
            EXPECT_EQ(encoder.LastWasKey(), t == 1);
            ASSERT_EQ(encoder.LastQualities().size(), 1u);
            const int32_t used = encoder.LastQualities()[0];
            EXPECT_EQ(used > asked, f.coarser) << used;
            EXPECT_LE(frame.size(), kMaxFrameBytes);
            ASSERT_NE(frame[0], kNoPicture);
            EXPECT_EQ(frame[1], used);

            std::vector<uint8_t> same;
            for (int32_t finer = asked; finer < used; ++finer) {
                EXPECT_EQ(pinned.Encode(ViewOf(f.picture), finer, same), EncodeStatus::TooLarge) << finer;
            }
            ASSERT_EQ(pinned.Encode(ViewOf(f.picture), used, same), EncodeStatus::Ok);
            EXPECT_EQ(same, frame);

            ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
            ExpectInStep(decoder, encoder);
            EXPECT_LE(MaxDifference(decoder.Picture().View(), ViewOf(f.picture)), MaxErrorOf(used));
        }
    }
}

// What is over 32767 bytes even at quality 31 (as an inter frame and as a
// key frame) stays refused, and changes nothing.
TEST(UndrEncoder, AFrameOverTheLimitAtEveryQualityIsRefused) {
    for (int32_t asked : {0, 20, 31}) {
        SCOPED_TRACE(asked);
        UndrEncoder encoder(Fitting(true));
        Decoder decoder;
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.Encode(ViewOf(Scene(352, 288, 0)), asked, frame), EncodeStatus::Ok);
        ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
        const std::vector<int32_t> before = encoder.LastQualities();
        EXPECT_EQ(encoder.Encode(ViewOf(Noise(352, 288, 5)), asked, frame), EncodeStatus::TooLarge);
        EXPECT_TRUE(frame.empty());
        EXPECT_EQ(encoder.LastQualities(), before);
        ASSERT_EQ(encoder.Encode(ViewOf(Scene(352, 288, 1)), asked, frame), EncodeStatus::Ok);
        EXPECT_FALSE(encoder.LastWasKey());
        ASSERT_EQ(decoder.Decode(frame.data(), frame.size()), kDecoded);
        ExpectInStep(decoder, encoder);
    }
}

// Each layer, fed alone to a decoder, is a stream of its own at its quality.
TEST(UndrLayeredEncoder, EachLayerIsAStreamOfItsOwn) {
    const std::vector<int32_t> qualities = {31, 9, 9, 0};
    EncoderSettings settings;
    settings.keyInterval = 3;
    UndrEncoder encoder(settings);
    std::vector<Decoder> decoders(qualities.size());
    for (int32_t t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        const Picture source = Scene(48, 32, t);
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.EncodeLayered(ViewOf(source), qualities, frame), EncodeStatus::Ok);
        ASSERT_EQ(frame[0], qualities.size() + 2);
        const auto layers = SplitLayers(frame);
        ASSERT_EQ(layers.size(), qualities.size());
        // Equal layers are sent once: the third entry repeats the second.
        const size_t third = 1 + 2 + layers[0].size() + 2 + layers[1].size();
        EXPECT_EQ(frame[third], 0);
        EXPECT_EQ(frame[third + 1], 0);
        for (size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(IsKeyType(layers[i][0]), t % 3 == 0) << i;
        DecodeEveryLayer(layers, decoders, encoder, &qualities, &source);
    }
}

// A decoder that changes layer at an inter frame holds another layer's
// picture: the reference checksum refuses the frame, until a key frame.
// With layered key frames only, any frame may change layer.
TEST(UndrLayeredEncoder, ChangingLayerNeedsAKeyFrameUnlessEveryFrameIsOne) {
    for (bool layeredInter : {true, false}) {
        SCOPED_TRACE(layeredInter);
        EncoderSettings settings;
        settings.layeredInter = layeredInter;
        settings.keyInterval = 4;
        UndrEncoder encoder(settings);
        Decoder decoder;
        for (int32_t t = 0; t < 6; ++t) {
            SCOPED_TRACE(t);
            std::vector<uint8_t> frame;
            ASSERT_EQ(encoder.EncodeLayered(ViewOf(Scene(32, 32, t)), {20, 2}, frame), EncodeStatus::Ok);
            const size_t layer = t < 2 ? 0 : 1;
            const auto layers = SplitLayers(frame);
            const int16_t result = decoder.Decode(layers[layer].data(), layers[layer].size());
            if (layeredInter && (t == 2 || t == 3)) {
                EXPECT_EQ(result, kErrorReference);
            } else {
                ASSERT_EQ(result, kDecoded);
                ExpectInStep(decoder, encoder, static_cast<int32_t>(layer));
            }
        }
    }
}

TEST(UndrLayeredEncoder, RefusedLayeredFrames) {
    const Picture small = Scene(32, 32, 0);
    const struct {
        const char* name;
        Picture picture;
        std::vector<int32_t> qualities;
        EncodeStatus expected;
    } cases[] = {
        {"no layers", small, {}, EncodeStatus::BadLayers},
        {"thirteen layers", small, std::vector<int32_t>(13, 4), EncodeStatus::BadLayers},
        {"quality 32", small, {4, 32}, EncodeStatus::BadQuality},
        {"a layer over 32767 bytes", Noise(352, 288, 1), {31, 0}, EncodeStatus::TooLarge},
        // Twelve layers of about 6 KB: each fits, the directory does not.
        {"a directory over 65535 bytes", Noise(64, 64, 2), {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, EncodeStatus::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UndrEncoder encoder;
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.EncodeLayered(ViewOf(small), {31, 3}, frame), EncodeStatus::Ok);
        Decoder decoder;
        const auto first = SplitLayers(frame);
        ASSERT_EQ(decoder.Decode(first[1].data(), first[1].size()), kDecoded);
        EXPECT_EQ(encoder.EncodeLayered(ViewOf(c.picture), c.qualities, frame), c.expected);
        EXPECT_TRUE(frame.empty());
        // The refused frame moved nothing: the next one is inter, in step.
        ASSERT_EQ(encoder.EncodeLayered(ViewOf(Scene(32, 32, 1)), {31, 3}, frame), EncodeStatus::Ok);
        EXPECT_FALSE(encoder.LastWasKey());
        const auto next = SplitLayers(frame);
        ASSERT_EQ(decoder.Decode(next[1].data(), next[1].size()), kDecoded);
        ExpectInStep(decoder, encoder, 1);
    }
}

// The qualities of a fitted layered frame: every layer at the larger of its
// asked quality and one floor (none when nothing was coarsened), so that
// the finest layers are coarsened first and the layers keep their order.
// Returns the floor, or -1.
int32_t ExpectFloorShape(const std::vector<int32_t>& asked, const std::vector<int32_t>& used) {
    EXPECT_EQ(used.size(), asked.size());
    int32_t floor = -1;
    for (size_t i = 0; i < asked.size() && i < used.size(); ++i) {
        EXPECT_GE(used[i], asked[i]) << i;
        if (used[i] > asked[i]) floor = std::max(floor, used[i]);
    }
    for (size_t i = 0; i < asked.size() && i < used.size(); ++i) {
        EXPECT_EQ(used[i], std::max(asked[i], floor)) << i;
        if (i > 0) {
            EXPECT_LE(used[i], used[i - 1]) << i;
        }
    }
    return floor;
}

// Six layers of a grainy 352 x 264 picture at rising quality do not fit a
// layered frame: the finest are coded coarser, one floor for all, until
// the directory fits 65535 bytes and each layer 32767. One floor less does
// not fit; every layer decodes to its reconstruction, key frame and inter
// frames alike.
TEST(UndrLayeredEncoder, LayersOverTheLimitsAreCodedCoarserFinestFirst) {
    const std::vector<int32_t> asked = {19, 16, 13, 10, 7, 4};
    UndrEncoder encoder(Fitting(true));
    UndrEncoder pinned(Fitting(false));
    std::vector<Decoder> decoders(asked.size());
    for (int32_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        const Picture source = t == 2 ? Scene(352, 264, t) : Grainy(Scene(352, 264, t), 2, static_cast<uint32_t>(t));
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.EncodeLayered(ViewOf(source), asked, frame), EncodeStatus::Ok);
        EXPECT_EQ(encoder.LastWasKey(), t == 0);
        EXPECT_LE(frame.size(), kMaxLayeredFrameBytes);
        const std::vector<int32_t> used = encoder.LastQualities();
        const int32_t floor = ExpectFloorShape(asked, used);
        if (t != 2) {
            EXPECT_GT(floor, asked.back());
        }

        std::vector<uint8_t> same;
        if (floor > 0) {
            std::vector<int32_t> finer(asked.size());
            for (size_t i = 0; i < asked.size(); ++i) finer[i] = std::max(asked[i], floor - 1);
            EXPECT_EQ(pinned.EncodeLayered(ViewOf(source), finer, same), EncodeStatus::TooLarge);
        }
        ASSERT_EQ(pinned.EncodeLayered(ViewOf(source), used, same), EncodeStatus::Ok);
        EXPECT_EQ(same, frame);

        const auto layers = SplitLayers(frame);
        ASSERT_EQ(layers.size(), asked.size());
        for (size_t i = 0; i < layers.size(); ++i) EXPECT_LE(layers[i].size(), kMaxFrameBytes) << i;
        DecodeEveryLayer(layers, decoders, encoder, &used, &source);
    }
}

// Layers coded at different qualities hold different pictures: their inter
// frames cannot share bytes even at one quality. Four of them over a new
// picture fit no layered frame at any floor, but a key frame, whose layers
// at one quality are equal and sent once, fits. The picture once more: the
// finer layers still need the floor, and now, holding one picture, fit as
// inter frames.
TEST(UndrLayeredEncoder, AnInterFrameThatFitsAtNoQualityBecomesAKeyFrame) {
    const std::vector<int32_t> asked = {31, 20, 10, 0};
    UndrEncoder encoder(Fitting(true));
    std::vector<Decoder> decoders(asked.size());
    // Mid-grey: each quality holds it as another grey.
    const Picture grey(352, 288);
    const Picture grainy = Grainy(Scene(352, 288, 1), 6, 7);
    for (int32_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const Picture& source = t == 0 ? grey : grainy;
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.EncodeLayered(ViewOf(source), asked, frame), EncodeStatus::Ok);
        EXPECT_EQ(encoder.LastWasKey(), t < 2);
        EXPECT_LE(frame.size(), kMaxLayeredFrameBytes);
        const int32_t floor = ExpectFloorShape(asked, encoder.LastQualities());
        EXPECT_EQ(floor > 0, t > 0) << floor;
        const auto layers = SplitLayers(frame);
        ASSERT_EQ(layers.size(), asked.size());
        DecodeEveryLayer(layers, decoders, encoder);
    }
    // Without coarsening, the same frames are refused.
    UndrEncoder pinned(Fitting(false));
    std::vector<uint8_t> frame;
    ASSERT_EQ(pinned.EncodeLayered(ViewOf(grey), asked, frame), EncodeStatus::Ok);
    EXPECT_EQ(pinned.EncodeLayered(ViewOf(grainy), asked, frame), EncodeStatus::TooLarge);
}

// With coarsening, the directory that did not fit fits; a layer over 32767
// bytes even at quality 31 stays refused, and changes nothing.
TEST(UndrLayeredEncoder, FittedAndStillRefusedLayeredFrames) {
    const Picture small = Scene(32, 32, 0);
    const struct {
        const char* name;
        Picture picture;
        std::vector<int32_t> qualities;
        EncodeStatus expected;
    } cases[] = {
        {"a layer over 32767 bytes at 31", Noise(352, 288, 1), {31, 0}, EncodeStatus::TooLarge},
        {"a directory over 65535 bytes", Noise(64, 64, 2), {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, EncodeStatus::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UndrEncoder encoder(Fitting(true));
        std::vector<uint8_t> frame;
        ASSERT_EQ(encoder.EncodeLayered(ViewOf(small), {31, 3}, frame), EncodeStatus::Ok);
        Decoder decoder;
        const auto first = SplitLayers(frame);
        ASSERT_EQ(decoder.Decode(first[1].data(), first[1].size()), kDecoded);
        EXPECT_EQ(encoder.EncodeLayered(ViewOf(c.picture), c.qualities, frame), c.expected);
        if (c.expected != EncodeStatus::Ok) {
            EXPECT_TRUE(frame.empty());
            ASSERT_EQ(encoder.EncodeLayered(ViewOf(Scene(32, 32, 1)), {31, 3}, frame), EncodeStatus::Ok);
            EXPECT_FALSE(encoder.LastWasKey());
            const auto next = SplitLayers(frame);
            ASSERT_EQ(decoder.Decode(next[1].data(), next[1].size()), kDecoded);
            ExpectInStep(decoder, encoder, 1);
            continue;
        }
        EXPECT_LE(frame.size(), kMaxLayeredFrameBytes);
        const auto layers = SplitLayers(frame);
        ASSERT_EQ(layers.size(), c.qualities.size());
        EXPECT_GT(ExpectFloorShape(c.qualities, encoder.LastQualities()), 0);
        for (size_t i = 0; i < layers.size(); ++i) {
            Decoder layer;
            ASSERT_EQ(layer.Decode(layers[i].data(), layers[i].size()), kDecoded) << i;
            ExpectInStep(layer, encoder, static_cast<int32_t>(i));
        }
    }
}

// The squared error of a picture against the source, over all three
// planes: PSNR falls as it rises.
uint64_t SquaredError(const PictureView& picture, const PictureView& source) {
    uint64_t sum = 0;
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        for (int32_t row = 0; row < source.PlaneHeight(plane); ++row) {
            for (int32_t column = 0; column < source.PlaneWidth(plane); ++column) {
                const int64_t d = picture.Plane(plane)[row * picture.Stride(plane) + column] -
                                  source.Plane(plane)[row * source.Stride(plane) + column];
                sum += static_cast<uint64_t>(d * d);
            }
        }
    }
    return sum;
}

// picture with every sample moved to the middle of its bin at quality 31:
// what quality 31 gives back exactly, and finer steps do not (quality 30
// is up to 7 levels off). Pictures of few flat tones come close to that.
Picture Posterised(Picture picture) {
    for (auto* plane : {&picture.y, &picture.u, &picture.v}) {
        for (uint8_t& sample : *plane) sample = SampleOf(LevelOf(sample, StepOf(31)), StepOf(31));
    }
    return picture;
}

// Every layer count zoduva encode offers, at lossless and a lossy finest
// quality, over key and inter frames of a moving scene, grainy (at CIF too
// large for the finest layers, so coded coarser) or posterised: each level
// a host decodes is at least as close to the source as the level before
// it. The posterised one is closer at quality 31 (level 1 of twelve layers
// at quality 0) than at 30, 27, ...
TEST(UndrLayeredEncoder, NoLevelIsFurtherFromTheSourceThanTheLevelBefore) {
    for (int32_t finest : {0, 4}) {
        for (int32_t count = 1; count <= kMaxLayers; ++count) {
            SCOPED_TRACE(testing::Message() << "quality " << finest << ", " << count << " layers");
            const std::vector<int32_t> qualities = LayerQualities(finest, count);
            ASSERT_EQ(qualities.size(), static_cast<size_t>(count));
            ASSERT_EQ(qualities.back(), finest);
            EncoderSettings settings = Fitting(true);
            settings.keyInterval = 4;
            UndrEncoder encoder(settings);
            std::vector<Decoder> decoders(qualities.size());
            for (int32_t t = 0; t < 6; ++t) {
                SCOPED_TRACE(t);
                const Picture source = t == 0 ? Grainy(Scene(352, 288, t), 5, 1)
                                       : t % 2 == 1 ? Posterised(Scene(96, 64, t))
                                                    : Grainy(Scene(96, 64, t), 3, static_cast<uint32_t>(t));
                std::vector<uint8_t> frame;
                ASSERT_EQ(count > 1 ? encoder.EncodeLayered(ViewOf(source), qualities, frame)
                                    : encoder.Encode(ViewOf(source), finest, frame),
                          EncodeStatus::Ok);
                const auto layers = count > 1 ? SplitLayers(frame) : std::vector<std::vector<uint8_t>>{frame};
                ASSERT_EQ(layers.size(), qualities.size());
                uint64_t before = UINT64_MAX;
                for (size_t i = 0; i < layers.size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "level " << i + 1);
                    ASSERT_GE(decoders[i].Decode(layers[i].data(), layers[i].size()), 0);
                    ExpectInStep(decoders[i], encoder, static_cast<int32_t>(i));
                    const uint64_t error = SquaredError(decoders[i].Picture().View(), ViewOf(source));
                    EXPECT_LE(error, before);
                    before = error;
                }
            }
        }
    }
}

// The encoder's row loops against PredictLevel, sample by sample, which the
// decoder restores from: every prediction, every step, regions of a whole
// plane and of partial macroblocks away from the plane's corner.
TEST(UndrEncoder, RegionResidualsAreThoseOfPredictLevel) {
    std::mt19937 random(11);
    std::vector<uint8_t> levels(64 * 48), reference(64 * 48);
    const Region regions[] = {{0, 0, 64, 48}, {16, 32, 16, 16}, {40, 8, 8, 8}, {63, 47, 1, 1}, {5, 3, 1, 9}, {2, 40, 17, 1}};
    for (int32_t quality = 0; quality <= kMaxQuality; ++quality) {
        const int32_t step = StepOf(quality);
        for (auto& level : levels) level = static_cast<uint8_t>(random() % static_cast<uint32_t>(LevelCountOf(step)));
        for (auto& sample : reference) sample = static_cast<uint8_t>(random());
        for (Prediction prediction : {Prediction::None, Prediction::Spatial, Prediction::Temporal}) {
            for (const Region& region : regions) {
                SCOPED_TRACE(testing::Message() << "q" << quality << " prediction " << static_cast<int>(prediction) << " at "
                                                << region.x << "," << region.y << " " << region.width << "x" << region.height);
                std::vector<uint8_t> expected, made(region.Samples(), 0xA5);
                for (int32_t y = region.y; y < region.y + region.height; ++y) {
                    for (int32_t x = region.x; x < region.x + region.width; ++x) {
                        const int32_t predicted = PredictLevel(prediction, levels.data(), 64, region, x, y, reference.data(), 64, step);
                        expected.push_back(static_cast<uint8_t>((levels[static_cast<size_t>(y * 64 + x)] - predicted) & 0xFF));
                    }
                }
                RegionResiduals(prediction, levels.data(), 64, region, reference.data(), 64, step, made.data());
                ASSERT_EQ(made, expected);
            }
        }
    }
}

}  // namespace
}  // namespace zoduva_undr_test
