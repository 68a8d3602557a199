// Frames cut short, corrupted or lying, through DecFrame: refused with a
// negative status, never read past (AddressSanitizer), and a key frame
// brings the stream back.
#include <algorithm>
#include <random>

#include "undr_test_support.h"

namespace zoduva_undr_test {
namespace {

using namespace zoduva_undr;

// Encodes a key frame (scene at t = 0) and an inter frame (t = 1) at quality 5 before each test,
// and keeps the encoder's reconstruction after the second as the picture a recovered stream must
// show.
class UndrHostErrors : public UndrHost {
protected:
    void SetUp() override {
        UndrHost::SetUp();
        UndrEncoder encoder;
        ASSERT_EQ(encoder.Encode(ViewOf(Scene(40, 24, 0)), 5, key_), EncodeStatus::Ok);
        // The same encoder codes this frame after key_, so decoding inter_ needs key_ decoded
        // first; the tests that send it alone expect kErrorReference.
        ASSERT_EQ(encoder.Encode(ViewOf(Scene(40, 24, 1)), 5, inter_), EncodeStatus::Ok);
        // Copied after the second Encode, so held_ is the inter frame's reconstruction, the
        // picture ExpectRecovery compares against.
        held_.CopyFrom(encoder.Reconstruction()->View());
    }

    // The key frame, then the inter frame: the output shows the inter
    // frame's picture in full.
    void ExpectRecovery(zoduva_test::HostStream& stream) {
        ASSERT_EQ(Decode(stream, key_), 0);
        ASSERT_EQ(Decode(stream, inter_), 0);
        // One entry per whole macroblock of the 40 x 24 picture, all set, so Converted writes all
        // of held_ over the current pixels and any stale byte fails the comparison.
        const std::vector<uint8_t> everything(2, 1);
        ASSERT_TRUE(stream.pixels == Converted(stream.pixels, 1, held_.View(), everything));
    }

    std::vector<uint8_t> key_, inter_;
    PictureBuffer held_;
};

TEST_F(UndrHostErrors, EveryTruncationIsRefused) {
    for (bool inter : {false, true}) {
        const std::vector<uint8_t>& whole = inter ? inter_ : key_;
        // Every proper prefix, from one byte up to one short of the whole frame; the empty frame
        // is not tried here.
        for (size_t length = 1; length < whole.size(); ++length) {
            SCOPED_TRACE(testing::Message() << (inter ? "inter" : "key") << " cut to " << length);
            // Each prefix runs on a freshly opened stream, so the error left by the previous case
            // cannot affect this one.
            library_.close();
            zoduva_test::HostStream stream;
            DescribeUndr(stream, 40, 24);
            if (inter) {
                // The key frame goes first so that a refused inter prefix fails because of its
                // cut, not because its reference is missing.
                ASSERT_EQ(Decode(stream, key_), 0);
            }
            EXPECT_LT(Decode(stream, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length))), 0);
            // After the refusal the same stream must still take the key frame and then the inter
            // frame.
            ExpectRecovery(stream);
        }
    }
}

TEST_F(UndrHostErrors, LyingFramesAreRefused) {
    // The frame is taken by value, so key_ stays unchanged; nesting two calls changes two bytes of
    // one copy.
    auto changed = [](std::vector<uint8_t> frame, size_t at, uint8_t value) {
        frame[at] = value;
        return frame;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        int16_t expected;
    } cases[] = {
        {"an inter frame first", inter_, kErrorReference},
        {"a width beyond 352", changed(changed(key_, 2, 0x90), 3, 0x01), kErrorSize},
        {"a width the payload does not fill", changed(key_, 2, 48), kErrorPayload},
        {"a layer length past the frame's end", [&] {
             // One layer (byte 0 is 3, so three minus two lengths follow), whose 16-bit
             // little-endian length is one more than the bytes after it: with a 100-byte key_, the
             // length is 101 but only 100 bytes follow.
             std::vector<uint8_t> frame(3 + key_.size());
             frame[0] = 3;
             frame[1] = static_cast<uint8_t>((key_.size() + 1) & 0xFF);
             frame[2] = static_cast<uint8_t>((key_.size() + 1) >> 8);
             std::copy(key_.begin(), key_.end(), frame.begin() + 3);
             return frame;
         }(), zoduva::kStatusFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library_.close();
        zoduva_test::HostStream stream;
        DescribeUndr(stream, 40, 24);
        EXPECT_EQ(Decode(stream, c.frame), c.expected);
        ExpectRecovery(stream);
    }
}

TEST_F(UndrHostErrors, InterFramesWithoutTheirReferenceChangeNothing) {
    const struct {
        const char* name;
        bool damagedKeyFirst;
        int16_t firstInterStatus;
    } cases[] = {
        // The library waits for a key frame, as after any decoding error.
        {"after a damaged key frame", true, 0},
        // A stream that starts with one: the module refuses it, and the
        // frames after it wait for a key frame.
        {"as the stream's first frame", false, kErrorReference},
    };
    // The first half of key_: a truncation, which EveryTruncationIsRefused shows is refused with a
    // negative status.
    std::vector<uint8_t> damagedKey(key_.begin(), key_.begin() + static_cast<std::ptrdiff_t>(key_.size() / 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library_.close();
        zoduva_test::HostStream stream;
        DescribeUndr(stream, 40, 24);
        if (c.damagedKeyFirst) {
            EXPECT_LT(Decode(stream, damagedKey), 0);
        }
        for (int i = 0; i < 3; ++i) {
            // Only the first inter frame can report kErrorReference; the two after it return 0
            // while the library waits for a key frame.
            EXPECT_EQ(Decode(stream, inter_), i == 0 ? c.firstInterStatus : 0);
            // The output keeps its initial kFill bytes: nothing was converted from an inter frame
            // without its reference.
            ASSERT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(),
                                    [](uint8_t b) { return b == zoduva_test::kFill; }));
        }
        ExpectRecovery(stream);
    }
}

TEST_F(UndrHostErrors, CorruptedStreamsRecoverAtAKeyFrame) {
    UndrEncoder encoder;
    std::vector<std::vector<uint8_t>> frames(5);
    for (int32_t t = 0; t < 5; ++t) ASSERT_EQ(encoder.Encode(ViewOf(Scene(40, 24, t)), 4, frames[t]), EncodeStatus::Ok);
    // A fixed seed makes the 200 trials, and any failing trial number, reproducible.
    std::mt19937 random(31);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        library_.close();
        zoduva_test::HostStream stream;
        DescribeUndr(stream, 40, 24);
        const size_t spoiled = random() % frames.size();
        for (size_t t = 0; t < frames.size(); ++t) {
            std::vector<uint8_t> frame = frames[t];
            if (t == spoiled) {
                // One to three bytes change; each XOR value is 1 to 255, so a single flip always
                // alters its byte.
                for (auto flips = 1 + random() % 3; flips > 0; --flips) {
                    frame[random() % frame.size()] ^= static_cast<uint8_t>(1 + random() % 255);
                }
            }
            // The status is not checked, since a damaged frame may still decode; what counts is no
            // out-of-bounds read and the recovery below.
            Decode(stream, frame);
        }
        ExpectRecovery(stream);
    }
}

}  // namespace
}  // namespace zoduva_undr_test
