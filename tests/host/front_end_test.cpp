// DecFrame and CloseFrameDecoder as a host sees them: statuses, what the
// codec module is handed, and when the output is written.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library_host.h"
#include "reference_conversion.h"
#include "zoduva_constants.h"

namespace zoduva_test {
namespace {

using zoduva::kDataSizeDisplayOff;
using zoduva::kDataSizeLongFrame;
using zoduva::kDataSizeNone;
using zoduva::kDataSizeNoPicture;
using zoduva::kMaxDataSize;
using zoduva::kMaxHeight;
using zoduva::kMaxWidth;
using zoduva::kResultNoPicture;
using zoduva::kStatusBadFourcc;
using zoduva::kStatusFailed;
using zoduva::kStatusTooLarge;

// Tests against scripted codec modules. Codec() reaches the H.263 module's ScriptedControl: tests
// set its results, map and reported sizes before a call, and read its counters and recorded calls
// after it.
class FrontEnd : public HostTest {
protected:
    ScriptedControl& Codec() { return *h263_.control; }
    // True when every output byte still equals kFill, meaning the library wrote nothing since the
    // buffer was last filled.
    bool Untouched(const HostStream& stream) {
        return std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kFill; });
    }
    // Puts kFill back into every output byte so that the next call's writes can be told apart.
    void Refill(HostStream& stream) { std::fill(stream.pixels.begin(), stream.pixels.end(), kFill); }
};

// The target header arrives with junk: compression 3, pels per metre, important colours, four
// planes and size 0. The first frame must leave a plain 40-byte, one-plane, uncompressed header.
TEST_F(FrontEnd, FirstFrameOpensConvertsAndFillsTheTargetHeader) {
    HostStream stream;
    stream.Describe(176, 144, 2, 24);
    stream.target.header.biCompression = 3;
    stream.target.header.biXPelsPerMeter = 77;
    stream.target.header.biClrImportant = 9;
    stream.target.header.biPlanes = 4;
    stream.target.header.biSize = 0;
    EXPECT_EQ(Decode(stream, H263Frame(true)), 0);

    const BitmapInfoHeader& t = stream.target.header;
    EXPECT_EQ(t.biSize, 40u);
    EXPECT_EQ(t.biPlanes, 1);
    EXPECT_EQ(t.biCompression, 0u);
    EXPECT_EQ(t.biXPelsPerMeter, 0);
    EXPECT_EQ(t.biYPelsPerMeter, 0);
    EXPECT_EQ(t.biClrUsed, 0u);
    EXPECT_EQ(t.biClrImportant, 0u);
    // The target is the 2x size at 24 bits: 3 x 352 x 288 = 304,128 bytes.
    EXPECT_EQ(t.biSizeImage, 3u * 352 * 288);
    EXPECT_EQ(Codec().initCalls, 1);
    ASSERT_EQ(Codec().frameCalls, 1);
    // The first frame of a stream reaches the module as frame number 0.
    EXPECT_EQ(Codec().calls[0].frameNumber, 0);
    EXPECT_FALSE(Untouched(stream));
}

// DecInit must see the host's sizes and the 300-byte frame length in DataSize. Both fourccs must
// be present, the reserved and state fields zero, and the H.263 signature colour set.
TEST_F(FrontEnd, TheRecordAsDecInitSeesIt) {
    HostStream stream;
    stream.Describe(176, 144, 1, 24);
    auto frame = H263Frame(true, 300);
    ASSERT_EQ(Decode(stream, frame), 0);
    CodecContext seen;
    // contextAtInit is raw bytes, so it is copied into a CodecContext before its fields are read
    // at the host's layout.
    std::memcpy(&seen, Codec().contextAtInit, sizeof seen);
    EXPECT_EQ(seen.Width, 176);
    EXPECT_EQ(seen.Height, 144);
    EXPECT_EQ(seen.Reserved1, 0);
    EXPECT_EQ(seen.Reserved2, 0);
    EXPECT_EQ(seen.DataSize, 300);
    EXPECT_EQ(seen.H263Fourcc, ZODUVA_FOURCC_H263);
    EXPECT_EQ(seen.UndaraFourcc, ZODUVA_FOURCC_UNDR);
    EXPECT_EQ(seen.IsUndara, 0);
    EXPECT_EQ(seen.WaitForKey, 0);
    EXPECT_EQ(seen.CallCount, 0);
    // Zoom is 0 because the target is the same size as the source (scale 1).
    EXPECT_EQ(seen.Zoom, 0);
    // The H.263 signature colour is {120, 0, 250}; an Undara stream gets {0, 250, 0} instead.
    const uint8_t signature[3] = {120, 0, 250};
    EXPECT_EQ(0, std::memcmp(seen.SignatureColour, signature, 3));
    // The blocks were handed over zero-filled: the tables and map, by the
    // pointers the module saw, are what it filled or left.
    ASSERT_NE(seen.PlaneSetA, nullptr);
    ASSERT_NE(seen.PlaneSetB, nullptr);
    ASSERT_NE(seen.ChangeMap, nullptr);
}

// An UNDR fourcc opens only the Undara module. The H.263 module's DecInit is never called, and the
// context carries IsUndara 1 with the Undara signature colour.
TEST_F(FrontEnd, TheRecordOfAnUndaraStream) {
    HostStream stream;
    stream.Describe(64, 48, 1, 24, ZODUVA_FOURCC_UNDR);
    ASSERT_EQ(Decode(stream, {0x00, 0x01, 0x02}), 0);
    EXPECT_EQ(h263_.control->initCalls, 0);
    CodecContext seen;
    std::memcpy(&seen, undara_.control->contextAtInit, sizeof seen);
    EXPECT_EQ(seen.IsUndara, 1);
    const uint8_t signature[3] = {0, 250, 0};
    EXPECT_EQ(0, std::memcmp(seen.SignatureColour, signature, 3));
}

TEST_F(FrontEnd, TheRecordLayoutAsTheModuleSeesIt) {
    // The module reads raw bytes: on a 32-bit build they sit at the fixed
    // offsets every module was built against.
    HostStream stream;
    stream.Describe(176, 144, 2, 24);
    stream.source.biXPelsPerMeter = 4;
    ASSERT_EQ(Decode(stream, H263Frame(true, 40)), 0);
    const uint8_t* raw = Codec().contextAtFrame;
    auto read16 = [&](size_t at) { int16_t v; std::memcpy(&v, raw + at, 2); return v; };
    auto read32 = [&](size_t at) { int32_t v; std::memcpy(&v, raw + at, 4); return v; };
    // On a 4-byte-pointer build the expected offsets are the fixed module ones; otherwise they are
    // the offsets this host's layout gives with wider pointers.
    const bool fixedLayout = sizeof(void*) == 4;
    const size_t widthAt = 0x00, dataSizeAt = 0x08;
    const size_t zoomAt = fixedLayout ? 0x1c : 44, callCountAt = fixedLayout ? 0x84 : 152;
    const size_t signatureAt = fixedLayout ? 0x88 : 156, levelAt = fixedLayout ? 0x90 : 164;
    const size_t isUndaraAt = fixedLayout ? 0x30 : 68;
    EXPECT_EQ(read16(widthAt), 176);
    EXPECT_EQ(read16(widthAt + 2), 144);
    EXPECT_EQ(read16(dataSizeAt), 40);
    // Zoom reads 1 because the target is twice the source (scale 2).
    EXPECT_EQ(read32(zoomAt), 1);
    EXPECT_EQ(read32(isUndaraAt), 0);
    EXPECT_EQ(read32(callCountAt), 0) << "counted, then restarted by the open";
    EXPECT_EQ(raw[signatureAt], 120);
    EXPECT_EQ(raw[signatureAt + 2], 250);
    // biXPelsPerMeter 4 gives level 5: the low byte plus one, as RequestedLevelFromTheLowByte
    // checks.
    EXPECT_EQ(static_cast<int8_t>(raw[levelAt]), 5);
}

// A top-down target (negative height) must keep its sign after the call whatever the outcome. The
// outcomes are success, a bad fourcc, an oversized source, a target mismatch, and a DecInit status
// passed straight back to the host.
TEST_F(FrontEnd, TargetHeightSignComesBackOnEveryPath) {
    const struct {
        const char* name;
        int32_t width;
        uint32_t fourcc;
        int32_t targetWidth;
        int16_t initStatus;
        int16_t expected;
    } cases[] = {
        {"converted", 176, ZODUVA_FOURCC_H263, 176, 0, 0},
        {"unsupported fourcc", 176, ZODUVA_FOURCC('X', 'V', 'I', 'D'), 176, 0, kStatusBadFourcc},
        {"too wide", 400, ZODUVA_FOURCC_H263, 400, 0, kStatusTooLarge},
        {"target size mismatch", 176, ZODUVA_FOURCC_H263, 352, 0, kStatusFailed},
        {"codec refuses the stream", 176, ZODUVA_FOURCC_H263, 176, -6, -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the library closed and the scripted module reset, so one case's
        // open stream or script does not carry into the next.
        library_.close();
        h263_.Reset();
        Codec().initStatus = c.initStatus;
        HostStream stream;
        stream.Describe(c.width, 288, 1, 24, c.fourcc);
        stream.target.header.biWidth = c.targetWidth;
        // -288 is the same height as the source, stored top-down.
        stream.target.header.biHeight = -288;
        stream.SizeBufferForTarget();
        EXPECT_EQ(Decode(stream, H263Frame(true)), c.expected);
        EXPECT_EQ(stream.target.header.biHeight, -288);
    }
}

// Zoom is 1 for a target exactly twice the source and 0 for the same size. A target with only one
// side doubled, or one pixel narrower, fails before any codec frame call.
TEST_F(FrontEnd, ZoomFollowsTheTargetSize) {
    const struct {
        int32_t targetWidth, targetHeight;
        int16_t status;
        int32_t zoom;
    } cases[] = {{352, 288, 0, 1}, {176, 144, 0, 0}, {352, 144, kStatusFailed, -1}, {175, 144, kStatusFailed, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetWidth << "x" << c.targetHeight);
        library_.close();
        h263_.Reset();
        HostStream stream;
        stream.Describe(176, 144, 1, 24);
        stream.target.header.biWidth = c.targetWidth;
        stream.target.header.biHeight = c.targetHeight;
        stream.SizeBufferForTarget();
        EXPECT_EQ(Decode(stream, H263Frame(true)), c.status);
        if (c.zoom < 0) {
            EXPECT_EQ(Codec().frameCalls, 0);
            continue;
        }
        ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
        // The zoom is read from the second frame's recorded call, made once the stream is open.
        EXPECT_EQ(Codec().calls[1].zoom, c.zoom);
    }
}

TEST_F(FrontEnd, CloseFrameDecoderStatuses) {
    // Closing with nothing open succeeds, however often it is repeated.
    EXPECT_EQ(library_.close(), 0) << "nothing open";
    EXPECT_EQ(library_.close(), 0) << "twice";
    HostStream stream;
    stream.Describe(176, 144);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_EQ(library_.close(), 0);
    EXPECT_EQ(Codec().finishCalls, 1);
    EXPECT_EQ(library_.close(), 0);
    // A second close after the stream neither fails nor finishes the module again.
    EXPECT_EQ(Codec().finishCalls, 1);

    // After a failed open there is no module to finish: a failure, and
    // nothing changes (a second close says the same).
    stream.Describe(176, 144, 1, 24, ZODUVA_FOURCC('M', 'P', '4', '2'));
    EXPECT_EQ(Decode(stream, H263Frame(true)), kStatusBadFourcc);
    EXPECT_EQ(library_.close(), kStatusFailed);
    EXPECT_EQ(library_.close(), kStatusFailed);
}

TEST_F(FrontEnd, FrameNumbersRunFromZeroAndWrapToOne) {
    HostStream stream;
    stream.Describe(16, 16);
    stream.source.biYPelsPerMeter = 3;  // every call completes, nothing is converted
    // These 32,767 calls pass frame numbers 0 through 32766. The first SCRIPTED_MAX_CALLS recorded
    // calls must count up from 0.
    for (int i = 0; i < 32767; ++i) ASSERT_EQ(DecodeWithoutData(stream), 0);
    for (int i = 0; i < SCRIPTED_MAX_CALLS; ++i) ASSERT_EQ(Codec().calls[i].frameNumber, i);
    // Numbers 0 to 32766 have been passed; the next ones are 1 and 2.
    for (int32_t expected : {1, 2}) {
        Codec().frameCalls = 0;  // record the next call in slot 0
        ASSERT_EQ(DecodeWithoutData(stream), 0);
        EXPECT_EQ(Codec().calls[0].frameNumber, expected);
    }
}

// Level is the low byte of biXPelsPerMeter plus one while that byte is 0 to 126; a byte of 127 or
// more gives 1. For example, 0x134 has low byte 0x34 = 52 and gives 53, -1 has low byte 0xFF and
// gives 1, and INT32_MIN has low byte 0 and gives 1.
TEST_F(FrontEnd, RequestedLevelFromTheLowByte) {
    const struct {
        int32_t xPelsPerMeter;
        int8_t level;
    } cases[] = {{0, 1}, {11, 12}, {126, 127}, {127, 1}, {255, 1}, {0x134, 53}, {-1, 1}, {INT32_MAX, 1}, {INT32_MIN, 1}};
    HostStream stream;
    stream.Describe(32, 32);
    int call = 0;
    for (const auto& c : cases) {
        stream.source.biXPelsPerMeter = c.xPelsPerMeter;
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        // All cases run on one open stream, so case n's level is in call slot n.
        EXPECT_EQ(Codec().calls[call++].level, c.level) << c.xPelsPerMeter;
        // The header's macro says the same.
        EXPECT_EQ(ZODUVA_LEVEL_OF(c.xPelsPerMeter), c.level) << c.xPelsPerMeter;
    }
}

// The display mode is biYPelsPerMeter. Mode 0 converts every frame. Modes 1 and -5 hand the data
// over but convert only the opening frame. Mode 2 withholds the data and marks DataSize
// kDataSizeDisplayOff. Modes 3 and 9 withhold it with kDataSizeNone.
TEST_F(FrontEnd, WhatTheCodecIsHandedPerDisplayMode) {
    const struct {
        int32_t mode;
        bool dataHanded;
        int16_t dataSizeWithoutData;
        bool convertsAfterTheFirstFrame;
    } cases[] = {
        {0, true, kDataSizeNone, true},
        {1, true, kDataSizeNone, false},
        {-5, true, kDataSizeNone, false},
        {2, false, kDataSizeDisplayOff, false},
        {3, false, kDataSizeNone, false},
        {9, false, kDataSizeNone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        library_.close();
        h263_.Reset();
        // A 32 x 32 picture is 2 x 2 macroblocks; marking all four changed means any mode that
        // converts writes the whole picture on the second frame.
        Codec().changeMapBytes = 4;
        std::memset(Codec().changeMap, 1, 4);
        HostStream stream;
        stream.Describe(32, 32);
        stream.source.biYPelsPerMeter = c.mode;
        const auto frame = H263Frame(true, 20);
        ASSERT_EQ(Decode(stream, frame), 0);
        EXPECT_FALSE(Untouched(stream)) << "the first frame of a stream is always converted";
        const ScriptedCall& first = Codec().calls[0];
        EXPECT_EQ(first.frame != nullptr, c.dataHanded);
        // When the data is handed over, DataSize is its length, 20; otherwise it is the mode's
        // no-data value.
        EXPECT_EQ(first.dataSize, c.dataHanded ? 20 : c.dataSizeWithoutData);

        Refill(stream);
        ASSERT_EQ(Decode(stream, frame), 0);
        EXPECT_EQ(!Untouched(stream), c.convertsAfterTheFirstFrame);
        EXPECT_EQ(Codec().calls[1].frameNumber, 1) << "the frame completed";

        ASSERT_EQ(DecodeWithoutData(stream), 0);
        EXPECT_EQ(Codec().calls[2].frame, nullptr);
        // A call without data gets the same DataSize as the first call got in a withholding mode.
        EXPECT_EQ(Codec().calls[2].dataSize, c.dataSizeWithoutData);
    }
}

// The codec's map says nothing ever changed. Going from mode 1 back to 0 must still convert every
// macroblock once, and the frame after that converts nothing.
TEST_F(FrontEnd, DisplayBackOnConvertsEveryMacroblockOnce) {
    HostStream stream;
    stream.Describe(32, 32);
    Codec().changeMapBytes = 4;  // the codec says nothing changed
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    stream.source.biYPelsPerMeter = 1;
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    Refill(stream);
    stream.source.biYPelsPerMeter = 0;
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_TRUE(std::none_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kFill; }));
    Refill(stream);
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_TRUE(Untouched(stream)) << "the codec cleared the map again";
}

TEST_F(FrontEnd, CallsWithoutFrameData) {
    HostStream stream;
    stream.Describe(32, 32);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    // biSizeImage 0 with a pointer: no frame data.
    ASSERT_EQ(DecodeWithoutData(stream), 0);
    // Neither frame pointer reaches the module, and DataSize is kDataSizeNone.
    EXPECT_EQ(Codec().calls[1].frame, nullptr);
    EXPECT_EQ(Codec().calls[1].frameData, nullptr);
    EXPECT_EQ(Codec().calls[1].dataSize, kDataSizeNone);
}

// A layered frame with one layer of the given length (a 16-bit field).
std::vector<uint8_t> OneLayerFrame(uint32_t layerBytes) {
    std::vector<uint8_t> frame{3, static_cast<uint8_t>(layerBytes & 0xFF), static_cast<uint8_t>(layerBytes >> 8)};
    const auto layer = H263Frame(true, layerBytes);
    frame.insert(frame.end(), layer.begin(), layer.end());
    return frame;
}

TEST_F(FrontEnd, FramesDataSizeCannotCountAreRefusedBeforeTheCodec) {
    // DataSize counts 1 to 32767 bytes. Longer frames used to wrap (65,536
    // bytes passed for 0, 85,536 for 20,000): now none reaches a module
    // without DEC_FrameEx, and the stream waits for a key frame, since the
    // frames after a lost one are predicted from it.
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"32768 bytes", H263Frame(true, kMaxDataSize + 1)},
        {"65535 bytes", H263Frame(true, 65535)},
        {"65536 bytes", H263Frame(true, 65536)},
        {"85536 bytes", H263Frame(true, 85536)},
        {"a layer of 40000 bytes", OneLayerFrame(40000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library_.close();
        h263_.Reset();
        HostStream stream;
        stream.Describe(32, 32);
        // The stream is opened with a normal key frame first, so the refused frame falls in the
        // middle of a stream.
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        // Each over-long frame fails without a codec call: frameCalls stays at 1 from the opening
        // frame.
        EXPECT_EQ(Decode(stream, c.frame), kStatusFailed);
        EXPECT_EQ(Codec().frameCalls, 1);
        EXPECT_EQ(Decode(stream, H263Frame(false)), 0) << "passed over while waiting for a key frame";
        EXPECT_EQ(Codec().frameCalls, 1);
        // A key frame of exactly kMaxDataSize ends the wait. It reaches the module through
        // DEC_Frame (throughFrameEx 0) with DataSize and byte count both 32,767.
        ASSERT_EQ(Decode(stream, H263Frame(true, kMaxDataSize)), 0);
        ASSERT_EQ(Codec().frameCalls, 2);
        EXPECT_EQ(Codec().calls[1].dataSize, int16_t{kMaxDataSize});
        EXPECT_EQ(Codec().calls[1].frameBytes, kMaxDataSize);
        EXPECT_EQ(Codec().calls[1].throughFrameEx, 0);
    }
}

// Runs against the "extended" stage instead of "lib"; its module takes frames through DEC_FrameEx.
class FrontEndWithLongFrames : public FrontEnd {
protected:
    FrontEndWithLongFrames() { stage_ = "extended"; }
};

// Through DEC_FrameEx each frame arrives whole. frameBytes is the true length. DataSize is the
// length up to kMaxDataSize and kDataSizeLongFrame above it. A layered frame is handed from its
// layer, three bytes in, so 300 bytes there still fits DataSize.
TEST_F(FrontEndWithLongFrames, AModuleWithDecFrameExGetsEveryLengthWhole) {
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        uint32_t bytes;      // what the module is handed
        int16_t dataSize;
        ptrdiff_t offset;    // of the bytes handed, in the frame
    } cases[] = {
        {"32767 bytes", H263Frame(true, kMaxDataSize), kMaxDataSize, kMaxDataSize, 0},
        {"32768 bytes", H263Frame(true, kMaxDataSize + 1), kMaxDataSize + 1, kDataSizeLongFrame, 0},
        {"65535 bytes", H263Frame(true, 65535), 65535, kDataSizeLongFrame, 0},
        {"65536 bytes", H263Frame(true, 65536), 65536, kDataSizeLongFrame, 0},
        {"85536 bytes", H263Frame(true, 85536), 85536, kDataSizeLongFrame, 0},
        {"a layer of 40000 bytes", OneLayerFrame(40000), 40000, kDataSizeLongFrame, 3},
        {"a layer of 300 bytes", OneLayerFrame(300), 300, 300, 3},
    };
    HostStream stream;
    stream.Describe(32, 32);
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Decode(stream, c.frame), 0);
        const ScriptedCall& seen = Codec().calls[call++];
        EXPECT_EQ(seen.throughFrameEx, 1);
        EXPECT_EQ(seen.frameBytes, c.bytes);
        EXPECT_EQ(seen.dataSize, c.dataSize);
        EXPECT_EQ(seen.frame, c.frame.data() + c.offset);
        // The module's last byte must match the frame's byte at offset + length - 1, so no length
        // was cut short.
        EXPECT_EQ(seen.lastByte, c.frame[static_cast<size_t>(c.offset) + c.bytes - 1]);
    }
    // Commands come through it too, with no bytes.
    ASSERT_EQ(DecodeWithoutData(stream), 0);
    // A call without data also goes through DEC_FrameEx, with zero bytes and DataSize
    // kDataSizeNone.
    EXPECT_EQ(Codec().calls[call].throughFrameEx, 1);
    EXPECT_EQ(Codec().calls[call].frameBytes, 0u);
    EXPECT_EQ(Codec().calls[call++].dataSize, kDataSizeNone);
    // {0x80, 0x01} is a frame without a picture: no pointer, no bytes, DataSize
    // kDataSizeNoPicture.
    ASSERT_EQ(Decode(stream, {0x80, 0x01}), 0);
    EXPECT_EQ(Codec().calls[call].frame, nullptr);
    EXPECT_EQ(Codec().calls[call].frameBytes, 0u);
    EXPECT_EQ(Codec().calls[call].dataSize, kDataSizeNoPicture);
}

TEST_F(FrontEnd, SourceSizesBeyondTheLimitFailWhateverTheirLow16Bits) {
    // 65,712 x 121,962,640 has the low 16 bits of 176 x 144; the bitmap size
    // used to be computed from it modulo 2^32 (25,344 bytes for 8-bit output)
    // and the conversion then wrote rows 65,712 bytes apart. The host's
    // buffer here is exactly what that size said, so a write past it is
    // caught (AddressSanitizer).
    const struct {
        int32_t width, height;
    } sizes[] = {{65712, 121962640},         {176, 65536 + 144},          {65536 + 176, 144},
                 {kMaxWidth + 1, kMaxHeight}, {kMaxWidth, kMaxHeight + 1}, {INT32_MAX, 144}};
    for (const auto& size : sizes) {
        for (uint16_t bitCount : {uint16_t{8}, uint16_t{16}, uint16_t{24}}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " at " << bitCount);
            library_.close();
            h263_.Reset();
            HostStream stream;
            // Source and target both carry the huge size, so only the size limit can reject the
            // call.
            stream.source = BitmapInfoHeader{40, size.width, size.height, 1, 24, ZODUVA_FOURCC_H263, 0, 0, 0, 0, 0};
            stream.target.header = BitmapInfoHeader{40, size.width, size.height, 1, bitCount, 0, 0, 0, 0, 0, 0};
            // The bitmap size the wrapped computation gives, in 32-bit arithmetic. The buffer is
            // exactly that, capped at 4 MiB, so a conversion using the wrapped geometry would
            // write past its end.
            const uint32_t wrapped = static_cast<uint32_t>(bitCount / 8) * static_cast<uint32_t>(size.width) *
                                     static_cast<uint32_t>(size.height);
            stream.pixels.assign(std::min<uint32_t>(wrapped, 1u << 22), kFill);
            // The stream is refused before the module is opened and before any output byte
            // changes.
            EXPECT_EQ(Decode(stream, H263Frame(true)), kStatusTooLarge);
            EXPECT_EQ(Codec().initCalls, 0);
            EXPECT_TRUE(Untouched(stream));
        }
    }
}

TEST_F(FrontEnd, NothingIsWrittenPastTheReportedBitmapSize) {
    // Whatever sizes a host passes, the conversion stays inside the
    // biSizeImage the library reports, and degenerate sizes (no whole
    // macroblock) write nothing and compute nothing that overflows.
    const struct {
        int32_t width, height;
    } sizes[] = {{176, 144}, {40, 24}, {352, 288}, {-176, 144}, {176, -144}, {INT32_MIN, 144},
                 {144, INT32_MIN}, {-65360, 144}, {INT32_MIN / 2, 144}, {144, INT32_MIN / 2}};
    // One 4 MiB buffer serves every case and is refilled with kFill each time; only the first
    // biSizeImage bytes the library reports may change.
    std::vector<uint8_t> guarded(size_t{4} << 20);
    for (const auto& size : sizes) {
        for (uint16_t bitCount : {uint16_t{8}, uint16_t{16}, uint16_t{24}}) {
            for (int32_t scale : {1, 2}) {
                for (bool topDown : {false, true}) {
                    const int64_t targetWidth = int64_t{size.width} * scale;
                    const int64_t targetHeight = int64_t{size.height} * scale * (topDown ? -1 : 1);
                    // Doubling or negating some sizes leaves the int32 range, for example
                    // INT32_MIN times -1 or (INT32_MIN / 2) x 2 x -1. Such targets cannot be
                    // described in the header, so those combinations are skipped.
                    if (targetWidth < INT32_MIN || targetWidth > INT32_MAX || targetHeight < INT32_MIN ||
                        targetHeight > INT32_MAX) {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " at " << bitCount << " x"
                                                    << scale << (topDown ? " top-down" : ""));
                    library_.close();
                    h263_.Reset();
                    HostStream stream;
                    stream.source = BitmapInfoHeader{40, size.width, size.height, 1, 24, ZODUVA_FOURCC_H263, 0, 0, 0, 0, 0};
                    stream.target.header = BitmapInfoHeader{40, static_cast<int32_t>(targetWidth),
                                                            static_cast<int32_t>(targetHeight), 1, bitCount, 0, 0, 0, 0, 0, 0};
                    std::fill(guarded.begin(), guarded.end(), kFill);
                    const auto frame = H263Frame(true);
                    // A nonzero biSizeImage gives the call frame data.
                    stream.source.biSizeImage = static_cast<uint32_t>(frame.size());
                    const int16_t status =
                        library_.decFrame(&stream.source, &stream.target.header, frame.data(), guarded.data());
                    const uint32_t reported = stream.target.header.biSizeImage;
                    // On a failure, or a reported size larger than the buffer, no byte at all may
                    // change.
                    const size_t allowed = status == 0 && reported <= guarded.size() ? reported : 0;
                    const auto firstWrittenPast = std::find_if(guarded.begin() + static_cast<ptrdiff_t>(allowed),
                                                               guarded.end(), [](uint8_t b) { return b != kFill; });
                    EXPECT_EQ(firstWrittenPast, guarded.end())
                        << "status " << status << ", reported " << reported << ", written at "
                        << (firstWrittenPast - guarded.begin());
                }
            }
        }
    }
}

// The codec's result for a frame without a picture is ignored and the host returns 0. Nothing is
// written, the frame number stays at 1 for the next frame, and the stream does not start waiting
// for a key frame.
TEST_F(FrontEnd, AFrameWithoutAPicture) {
    HostStream stream;
    stream.Describe(32, 32);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    Refill(stream);
    Codec().results[1] = -9;  // ignored
    // Results are scripted per call: results[1] is what the second frame call returns.
    Codec().resultCount = 2;
    EXPECT_EQ(Decode(stream, {0x80, 0x01, 0x02}), 0);
    EXPECT_EQ(Codec().calls[1].frame, nullptr);
    EXPECT_EQ(Codec().calls[1].dataSize, kDataSizeNoPicture);
    EXPECT_TRUE(Untouched(stream));
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_EQ(Codec().calls[2].frameNumber, 1) << "the frame number did not advance";
    EXPECT_EQ(Codec().calls[2].waitForKey, 0);
}

// A result of 200 goes back to the host unchanged but converts nothing. That frame does not
// advance the number: the next call is 1 again, the number the 200 call had.
TEST_F(FrontEnd, ResultsOf128AndAboveConvertNothing) {
    HostStream stream;
    stream.Describe(32, 32);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    Refill(stream);
    Codec().results[1] = 200;
    Codec().resultCount = 2;
    EXPECT_EQ(Decode(stream, H263Frame(false)), 200);
    EXPECT_TRUE(Untouched(stream));
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_EQ(Codec().calls[2].frameNumber, 1);
}

// kResultNoPicture on the opening frame goes back to the host, and the next frame opens the module
// again. The counts end at two inits and one finish, and numbering restarts at 0.
TEST_F(FrontEnd, AFirstFrameWithoutAPictureOpensAgain) {
    HostStream stream;
    stream.Describe(32, 32);
    Codec().results[0] = kResultNoPicture;
    Codec().resultCount = 1;
    EXPECT_EQ(Decode(stream, H263Frame(true)), kResultNoPicture);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_EQ(Codec().initCalls, 2);
    EXPECT_EQ(Codec().finishCalls, 1);
    EXPECT_EQ(Codec().calls[1].frameNumber, 0);
}

// After a negative result the host returns it, then passes over inter frames with 0 and shows
// PlaneSetA again, without calling the codec. This lasts until a key frame, which reaches the
// codec with waitForKey 0 and frame number 2. The Undara cases tell key from inter frames by their
// first byte.
TEST_F(FrontEnd, DecodingErrorWaitsForAKeyFrame) {
    const struct {
        const char* name;
        uint32_t fourcc;
        std::vector<uint8_t> inter;
        std::vector<uint8_t> key;
    } cases[] = {
        {"h263", ZODUVA_FOURCC_H263, H263Frame(false), H263Frame(true)},
        {"h263 short frame", ZODUVA_FOURCC_H263, {0x00, 0x00, 0x80, 0x02}, H263Frame(true)},
        {"undara 0x10", ZODUVA_FOURCC_UNDR, {0x10, 0x00}, {0x00, 0x00}},
        {"undara 0x20 then 0x01", ZODUVA_FOURCC_UNDR, {0x20, 0x00}, {0x01, 0x00}},
        {"undara 0x11", ZODUVA_FOURCC_UNDR, {0x20, 0x00}, {0x11, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library_.close();
        h263_.Reset();
        undara_.Reset();
        // Each case scripts whichever module its fourcc opens.
        ScriptedControl& codec = c.fourcc == ZODUVA_FOURCC_UNDR ? *undara_.control : *h263_.control;
        codec.results[1] = -3;
        codec.resultCount = 2;
        HostStream stream;
        stream.Describe(32, 32, 1, 24, c.fourcc);
        ASSERT_EQ(Decode(stream, c.key), 0);
        EXPECT_EQ(Decode(stream, c.inter), -3);

        Refill(stream);
        EXPECT_EQ(Decode(stream, c.inter), 0) << "passed over";
        EXPECT_EQ(codec.frameCalls, 2);
        EXPECT_FALSE(Untouched(stream)) << "PlaneSetA is shown again";

        ASSERT_EQ(Decode(stream, c.key), 0);
        ASSERT_EQ(codec.frameCalls, 3);
        EXPECT_EQ(codec.calls[2].waitForKey, 0);
        EXPECT_EQ(codec.calls[2].frameNumber, 2);
    }
}

TEST_F(FrontEnd, AFailedFirstFrameLeavesTheSameStreamWaitingForAKeyFrame) {
    // The first frame fails; what the host does before the next frame
    // decides whether that frame is part of the same stream.
    const struct {
        const char* name;
        // Runs between the failed first frame and the inter frames: nothing, a close, or a new
        // picture size.
        void (*between)(HostStream&, CloseFn);
        bool waits;
    } cases[] = {
        {"the same stream", [](HostStream&, CloseFn) {}, true},
        {"closed in between", [](HostStream&, CloseFn close) { close(); }, false},
        {"another picture size", [](HostStream& s, CloseFn) { s.Describe(48, 32); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library_.close();
        h263_.Reset();
        Codec().results[0] = -3;
        Codec().resultCount = 1;
        HostStream stream;
        stream.Describe(32, 32);
        ASSERT_EQ(Decode(stream, H263Frame(true)), -3);
        c.between(stream, library_.close);

        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Decode(stream, H263Frame(false)), 0);
            // In the same stream, inter frames never reach the codec while it waits. After a close
            // or a new size the stream opens anew, and each inter frame is decoded.
            EXPECT_EQ(Codec().frameCalls, c.waits ? 1 : 2 + i) << "inter frames reach the codec";
            EXPECT_EQ(Untouched(stream), c.waits) << "a passed-over frame has no picture to show";
        }
        if (!c.waits) continue;
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        ASSERT_EQ(Codec().frameCalls, 2);
        EXPECT_EQ(Codec().initCalls, 2) << "opened again once, not at every frame passed over";
        // Three frames were passed over before this key frame, so it is numbered 3.
        EXPECT_EQ(Codec().calls[1].frameNumber, 3) << "the frames passed over completed";
        EXPECT_EQ(Codec().calls[1].waitForKey, 0);
        EXPECT_FALSE(Untouched(stream));
    }
}

TEST_F(FrontEnd, AStreamWaitingForItsFirstPictureShowsNoPictureOfTheStreamBefore) {
    // The stream before leaves a picture pending (result 1); the next
    // stream's first frame fails, and a call without data has nothing of
    // this stream to show.
    HostStream stream;
    stream.Describe(32, 32);
    Codec().results[0] = 1;
    Codec().results[1] = -3;
    Codec().resultCount = 2;
    ASSERT_EQ(Decode(stream, H263Frame(true)), 1);
    ASSERT_EQ(library_.close(), 0);
    ASSERT_EQ(Decode(stream, H263Frame(true)), -3);
    Refill(stream);
    // The picture left pending by the earlier stream must not appear while this stream has shown
    // nothing.
    EXPECT_EQ(DecodeWithoutData(stream), 0);
    EXPECT_TRUE(Untouched(stream));
    // The call without data makes no codec call.
    EXPECT_EQ(Codec().frameCalls, 2);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_FALSE(Untouched(stream));
}

TEST_F(FrontEnd, ANullOutputBufferIsNeverWritten) {
    // A stream of 2 x 2 macroblocks whose codec marks only the last one
    // changed, and one call without a buffer; then calls with one.
    struct Case {
        const char* name;
        int32_t displayMode;
        std::vector<uint8_t> frame;
        uint16_t bitCount;
        int16_t status;  // of the call without a buffer
        bool decoded;    // that call reached the codec
        bool completed;  // and completed the frame
        bool wholeNext;  // the next call with a buffer converts every macroblock
    };
    const Case cases[] = {
        {"display on", 0, H263Frame(false), 24, kStatusFailed, false, false, true},
        {"display on, 8-bit", 0, H263Frame(false), 8, kStatusFailed, false, false, true},
        {"display on, no frame data", 0, {}, 16, kStatusFailed, false, false, true},
        {"a frame without a picture", 0, {0x80, 0x00}, 24, 0, true, false, false},
        {"decode only", 1, H263Frame(false), 24, 0, true, true, true},
        {"display off", 3, H263Frame(false), 24, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library_.close();
        h263_.Reset();
        HostStream stream;
        stream.Describe(32, 32, 1, c.bitCount);
        ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
        Codec().changeMapBytes = 4;
        // Only the last of the four macroblocks is marked changed from here on.
        Codec().changeMap[3] = 1;

        stream.source.biYPelsPerMeter = c.displayMode;
        stream.source.biSizeImage = static_cast<uint32_t>(c.frame.size());
        const TargetRecord targetBefore = stream.target;
        const BitmapInfoHeader sourceBefore = stream.source;
        const int32_t framesBefore = Codec().frameCalls;
        // The call without an output buffer. With the display on it fails before the codec, unless
        // the frame has no picture. Otherwise the codec runs. Neither the source nor the target
        // record may change.
        EXPECT_EQ(library_.decFrame(&stream.source, &stream.target.header, c.frame.data(), nullptr), c.status);
        EXPECT_EQ(Codec().frameCalls, framesBefore + (c.decoded ? 1 : 0));
        EXPECT_EQ(std::memcmp(&stream.target, &targetBefore, sizeof targetBefore), 0) << "the target record";
        EXPECT_EQ(std::memcmp(&stream.source, &sourceBefore, sizeof sourceBefore), 0) << "the source record";

        stream.source.biYPelsPerMeter = 0;
        Refill(stream);
        ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
        // If the null-buffer call completed its frame, the next frame is number 2; otherwise it is
        // still 1.
        EXPECT_EQ(Codec().calls[Codec().frameCalls - 1].frameNumber, c.completed ? 2 : 1);
        const auto written = std::count_if(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b != kFill; });
        // 32 x 32 is 2 x 2 macroblocks, so one macroblock is a quarter of the buffer.
        const size_t macroblockBytes = stream.pixels.size() / 4;
        // The first call with a buffer converts everything in the wholeNext cases. In the
        // picture-less case it converts only the one marked macroblock.
        EXPECT_EQ(static_cast<size_t>(written), c.wholeNext ? stream.pixels.size() : macroblockBytes);
        Refill(stream);
        ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
        EXPECT_EQ(static_cast<size_t>(std::count_if(stream.pixels.begin(), stream.pixels.end(),
                                                     [](uint8_t b) { return b != kFill; })),
                  macroblockBytes)
            << "then the changed macroblock only";
    }
}

TEST_F(FrontEnd, AReconfigurationWithTheDisplayOffAndNoBufferWaitsForOne) {
    HostStream stream;
    stream.Describe(32, 32);
    stream.source.biYPelsPerMeter = 1;
    // biSizeImage 32 gives the opening call frame data while its output pointer is null.
    stream.source.biSizeImage = 32;
    const auto key = H263Frame(true);
    ASSERT_EQ(library_.decFrame(&stream.source, &stream.target.header, key.data(), nullptr), 0);
    Codec().changeMapBytes = 4;  // nothing changes from here on
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    // The map says nothing changed, yet this first call with a buffer writes every byte.
    EXPECT_TRUE(std::none_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kFill; }))
        << "the first buffer gets the picture the opening frame would have written";
    Refill(stream);
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_TRUE(Untouched(stream)) << "the display is still off";
}

// Result 1 leaves a picture pending. A call with data shows PlaneSetB. The next calls without data
// show PlaneSetA from the stored tables without a codec call. The next decoded frame is told a
// picture is pending, and its result 0 clears it, so later calls without data reach the codec
// again.
TEST_F(FrontEnd, PendingPictureIsShownWithoutTheCodec) {
    HostStream stream;
    stream.Describe(32, 32);
    Picture a(32, 32), b(32, 32);
    std::fill(a.y.begin(), a.y.end(), 40);
    std::fill(b.y.begin(), b.y.end(), 200);
    // PlaneSetA holds luma 40 and PlaneSetB luma 200, so pixels[0] tells which set was converted.
    a.ShowIn(Codec(), 0);
    b.ShowIn(Codec(), 1);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    Codec().results[1] = 1;
    Codec().resultCount = 2;
    EXPECT_EQ(Decode(stream, H263Frame(false)), 1);
    EXPECT_EQ(stream.pixels[0], 200) << "PlaneSetB after result 1";
    EXPECT_EQ(DecodeWithoutData(stream), 0);
    EXPECT_EQ(Codec().frameCalls, 2) << "no codec call";
    EXPECT_EQ(stream.pixels[0], 41) << "PlaneSetA (luma 40 shows as 41)";
    EXPECT_EQ(DecodeWithoutData(stream), 0);
    EXPECT_EQ(Codec().frameCalls, 2) << "still pending";
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_EQ(Codec().calls[2].pendingPicture, 1);
    ASSERT_EQ(DecodeWithoutData(stream), 0);
    EXPECT_EQ(Codec().frameCalls, 4) << "result 0 cleared the pending picture";
}

// A result of 127 shows PlaneSetB on a call with frame data and PlaneSetA on one without, and is
// returned both times.
TEST_F(FrontEnd, ResultsOneToOneTwentySevenShowPlaneSetBOnlyWithFrameData) {
    HostStream stream;
    stream.Describe(32, 32);
    Picture a(32, 32), b(32, 32);
    std::fill(a.y.begin(), a.y.end(), 40);
    std::fill(b.y.begin(), b.y.end(), 200);
    a.ShowIn(Codec(), 0);
    b.ShowIn(Codec(), 1);
    Codec().defaultResult = 127;
    EXPECT_EQ(Decode(stream, H263Frame(true)), 127);
    EXPECT_EQ(stream.pixels[0], 200);
    EXPECT_EQ(DecodeWithoutData(stream), 127);
    EXPECT_EQ(stream.pixels[0], 41);
}

TEST_F(FrontEnd, CodecReportsANewPictureSize) {
    HostStream stream;
    stream.Describe(176, 144, 2, 24);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    Codec().reportWidth = 128;
    Codec().reportHeight = 96;
    // Zoom is decided from the host's sizes as they came in; the codec's
    // size goes back into the source record.
    EXPECT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_EQ(stream.source.biWidth, 128);
    EXPECT_EQ(stream.source.biHeight, 96);
    // A host that resizes its target to match continues the stream.
    stream.target.header.biWidth = 256;
    stream.target.header.biHeight = 192;
    stream.SizeBufferForTarget();
    EXPECT_EQ(Decode(stream, H263Frame(false)), 0);
    EXPECT_EQ(Codec().initCalls, 1);
    // The new 2x target is accepted without reopening the module, and biSizeImage follows it: 3 x
    // 256 x 192 = 147,456.
    EXPECT_EQ(stream.target.header.biSizeImage, 3u * 256 * 192);
    EXPECT_EQ(Codec().calls[2].frameNumber, 2);
    // A host that restores its own size opens the stream again.
    stream.source.biWidth = 176;
    stream.source.biHeight = 144;
    stream.target.header.biWidth = 352;
    stream.target.header.biHeight = 288;
    stream.SizeBufferForTarget();
    EXPECT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_EQ(Codec().initCalls, 2);
}

// The frame that reports 128 x 96 succeeds. The next frame, with the target still at 176 x 144,
// fails with kStatusFailed and writes nothing.
TEST_F(FrontEnd, TargetKeptAtTheOldSizeAfterASizeChangeFails) {
    HostStream stream;
    stream.Describe(176, 144, 1, 24);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    Codec().reportWidth = 128;
    Codec().reportHeight = 96;
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    Refill(stream);
    EXPECT_EQ(Decode(stream, H263Frame(false)), kStatusFailed);
    EXPECT_TRUE(Untouched(stream));
}

TEST_F(FrontEnd, ConversionFitsATargetShrunkToTheDecodedSize) {
    // The codec shrinks the picture and the host shrinks its buffer to the
    // size it was told: the conversion must follow, not keep the larger
    // geometry and write past the smaller buffer.
    HostStream stream;
    stream.Describe(352, 288, 1, 24);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    Codec().reportWidth = 64;
    Codec().reportHeight = 48;
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    stream.target.header.biWidth = 64;
    stream.target.header.biHeight = 48;
    stream.SizeBufferForTarget();
    // 4096 bytes of kFill past the shrunk buffer size catch any write made with the old 352 x 288
    // geometry.
    std::vector<uint8_t> guarded(stream.pixels.size() + 4096, kFill);
    stream.source.biSizeImage = 32;
    const auto frame = H263Frame(false);
    ASSERT_EQ(library_.decFrame(&stream.source, &stream.target.header, frame.data(), guarded.data()), 0);
    for (size_t i = stream.pixels.size(); i < guarded.size(); ++i) ASSERT_EQ(guarded[i], kFill) << i;
    // The first byte must be written, so the conversion did run inside the smaller size.
    EXPECT_NE(guarded[0], kFill);
}

TEST_F(FrontEnd, CodecReportingALargerPictureStaysInsideItsBounds) {
    // Opened at 32 x 32 (4 macroblocks); the codec claims 352 x 288 and the
    // host follows. The walk converts no more macroblocks than the map has.
    HostStream stream;
    stream.Describe(32, 32, 1, 24);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    Codec().reportWidth = 352;
    Codec().reportHeight = 288;
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    stream.target.header.biWidth = 352;
    stream.target.header.biHeight = 288;
    stream.SizeBufferForTarget();
    ASSERT_EQ(Decode(stream, H263Frame(false)), 0);
    const size_t written = static_cast<size_t>(
        std::count_if(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b != kFill; }));
    // Four macroblocks of 16 x 16 pixels at 3 bytes: 3,072 bytes, the opening map's size.
    EXPECT_EQ(written, 4u * 16 * 16 * 3);
}

// Sizes without a whole 16 x 16 macroblock, including zero and negative ones, write nothing into a
// 64-byte guard, whatever status the call returns.
TEST_F(FrontEnd, SmallAndDegeneratePicturesConvertNothing) {
    const struct {
        int32_t width, height;
    } cases[] = {{8, 8}, {15, 16}, {16, 0}, {0, 0}, {-16, -16}, {-32, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        library_.close();
        h263_.Reset();
        HostStream stream;
        stream.Describe(c.width, c.height);
        std::vector<uint8_t> guard(64, kFill);
        stream.source.biSizeImage = 32;
        const auto frame = H263Frame(true);
        library_.decFrame(&stream.source, &stream.target.header, frame.data(), guard.data());
        EXPECT_TRUE(std::all_of(guard.begin(), guard.end(), [](uint8_t b) { return b == kFill; }));
    }
}

TEST_F(FrontEnd, MissingRowsAreNeverRead) {
    HostStream stream;
    stream.Describe(32, 32);
    // The codec leaves luma row 3 without a row pointer. The macroblock row that would read it is
    // skipped, and the next row is still converted.
    Codec().nullLumaRow = 3;
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_EQ(stream.pixels[0], kFill) << "macroblock row 0 skipped";
    // 16 * 96 is the first byte of buffer row 16: 32 pixels at 3 bytes give 96 bytes a row.
    EXPECT_NE(stream.pixels[16 * 96], kFill) << "macroblock row 1 converted";
}

TEST_F(FrontEnd, PendingPictureFromAnEarlierStreamWithEmptyTables) {
    HostStream stream;
    stream.Describe(32, 32);
    Codec().results[0] = 1;
    Codec().resultCount = 1;
    // Result 1 leaves a picture pending when this stream is closed.
    ASSERT_EQ(Decode(stream, H263Frame(true)), 1);
    ASSERT_EQ(library_.close(), 0);
    Codec().pointRows = 0;  // DEC_Init leaves the tables empty
    stream.Describe(48, 48);
    // With empty tables in the new stream, a call without data writes nothing.
    EXPECT_EQ(DecodeWithoutData(stream), 0);
    EXPECT_TRUE(Untouched(stream));
}

TEST_F(FrontEnd, CallCountRestartsAtEveryOpen) {
    // Counted at the start of every call, and set to 0 by the open that
    // call may make.
    HostStream stream;
    stream.Describe(32, 32);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    // Three calls on one stream: the third sees 2, since no reopen reset the count.
    EXPECT_EQ(Codec().calls[2].callCount, 2);
    stream.Describe(48, 48);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    // The new size reopens the stream, so this call sees 0.
    EXPECT_EQ(Codec().calls[3].callCount, 0);
}

// Changing biCompression mid-stream finishes the H.263 module once and opens the Undara module.
TEST_F(FrontEnd, ChangeOfFourccOpensTheOtherModule) {
    HostStream stream;
    stream.Describe(32, 32);
    ASSERT_EQ(Decode(stream, H263Frame(true)), 0);
    stream.source.biCompression = ZODUVA_FOURCC_UNDR;
    ASSERT_EQ(Decode(stream, {0x00, 0x00}), 0);
    EXPECT_EQ(h263_.control->finishCalls, 1);
    EXPECT_EQ(undara_.control->initCalls, 1);
}

}  // namespace
}  // namespace zoduva_test
