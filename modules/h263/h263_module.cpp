// The H.263 codec module: FFmpeg's libavcodec decodes (H.263 and H.263+,
// one thread, deterministic), and the row tables point straight into the
// picture it decoded, held by reference until the next one replaces it:
// no picture is copied. The change map is the comparison of that picture
// with the one before (both held). No FFmpeg type leaves this file.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "c_boundary.h"
#include "picture_store.h"
#include "zoduva/codec_module.h"
#include "zoduva_constants.h"

namespace {

using zoduva::kDataSizeNoPicture;
using zoduva::kResultNoPicture;
using zoduva::kMaxHeight;
using zoduva::kMaxWidth;
using zoduva_module::AtTheCBoundary;
using zoduva_module::PlaneView;

constexpr int16_t kPicture = 0;
constexpr int16_t kNotOpen = zoduva::kStatusFailed;
constexpr int16_t kDecodingError = -2;
constexpr int16_t kUnsupportedPicture = -3;

struct Decoder {
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;  // what the next decode fills
    AVFrame* shown = nullptr;  // the picture delivered last, which the rows point into
    // libavcodec reads a little past the end of its input: the frame is
    // copied into a buffer with zeroed padding.
    std::vector<uint8_t> input;
    // The ChangeMap's length: whole macroblocks of the size at the open.
    int32_t mapLength = 0;

    bool HasPicture() const { return shown->data[0] != nullptr; }

    ~Decoder() {
        av_frame_free(&shown);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
};

PlaneView ViewOf(const AVFrame& picture) {
    return PlaneView{picture.data[0],     picture.data[1],     picture.data[2], picture.linesize[0],
                     picture.linesize[1], picture.linesize[2], picture.width,   picture.height};
}


std::unique_ptr<Decoder> gDecoder;

bool OpenDecoder(Decoder& decoder) {
    const AVCodec* h263 = avcodec_find_decoder(AV_CODEC_ID_H263);
    if (h263 == nullptr) return false;
    decoder.codec = avcodec_alloc_context3(h263);
    decoder.packet = av_packet_alloc();
    decoder.frame = av_frame_alloc();
    decoder.shown = av_frame_alloc();
    if (decoder.codec == nullptr || decoder.packet == nullptr || decoder.frame == nullptr || decoder.shown == nullptr) {
        return false;
    }
    decoder.codec->thread_count = 1;
    // The one inverse DCT both platforms have: "simple" is the x86-64
    // assembly Debian's Linux build picks anyway, and the C version of the
    // same integers on 32-bit x86, whose own default (an MMX variant)
    // rounds some blocks otherwise.
    decoder.codec->idct_algo = FF_IDCT_SIMPLE;
    return avcodec_open2(decoder.codec, h263, nullptr) == 0;
}

bool IsPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// Decodes one packet; on a picture, leaves it in decoder.frame.
int16_t DecodePacket(Decoder& decoder, const uint8_t* bytes, int size) {
    decoder.input.assign(bytes, bytes + size);
    decoder.input.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(decoder.packet);
    decoder.packet->data = decoder.input.data();
    decoder.packet->size = size;
    if (avcodec_send_packet(decoder.codec, decoder.packet) < 0) return kDecodingError;
    // H.263 has no reordering: a packet gives at most one picture, at once.
    const int received = avcodec_receive_frame(decoder.codec, decoder.frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kResultNoPicture;
    return received < 0 ? kDecodingError : kPicture;
}

// One frame, or a command (no data), for the stream's decoder.
int16_t DecodeFrameInto(Decoder& decoder, const uint8_t* frame, uint32_t frameBytes, CodecContext& context) {
    if (frame == nullptr || frameBytes == 0) {
        // Commands: -128 announces a frame without a picture; 0 and -129
        // bring no data, so the current picture stays and nothing changed.
        if (context.DataSize == kDataSizeNoPicture || !decoder.HasPicture()) return kResultNoPicture;
        zoduva_module::MarkNothingChanged(context, decoder.mapLength);
        zoduva_module::PointRowsAt(ViewOf(*decoder.shown), context);
        return kPicture;
    }
    // libavcodec counts packet bytes in an int.
    if (frameBytes > static_cast<uint32_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return kDecodingError;
    const int16_t decoded = DecodePacket(decoder, frame, static_cast<int>(frameBytes));
    if (decoded != kPicture) return decoded;
    const AVFrame& picture = *decoder.frame;
    if (!IsPlanar420(picture.format) || picture.width < 1 || picture.height < 1 || picture.width > kMaxWidth ||
        picture.height > kMaxHeight) {
        av_frame_unref(decoder.frame);
        return kUnsupportedPicture;
    }
    const PlaneView before = ViewOf(*decoder.shown);
    zoduva_module::MarkChangedMacroblocks(decoder.HasPicture() ? &before : nullptr, ViewOf(picture), context.ChangeMap,
                                          decoder.mapLength);
    // The new picture takes the place of the one before, which libavcodec
    // may now reuse.
    av_frame_unref(decoder.shown);
    av_frame_move_ref(decoder.shown, decoder.frame);
    context.Width = static_cast<int16_t>(decoder.shown->width);
    context.Height = static_cast<int16_t>(decoder.shown->height);
    zoduva_module::PointRowsAt(ViewOf(*decoder.shown), context);
    return kPicture;
}

}  // namespace

extern "C" {

ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Init(CodecContext* context) {
    return AtTheCBoundary(kNotOpen, [&]() -> int16_t {
        gDecoder.reset();
        auto decoder = std::make_unique<Decoder>();
        if (!OpenDecoder(*decoder)) return kNotOpen;
        decoder->mapLength = zoduva_module::MacroblocksOf(context->Width, context->Height);
        gDecoder = std::move(decoder);
        return 0;
    });
}

// A frame the module could not take for want of memory is lost like one it
// could not decode: the library waits for the next key frame.
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_FrameEx(int32_t frameNumber, const uint8_t* frame, uint32_t frameBytes,
                                              CodecContext* context) {
    (void)frameNumber;
    return AtTheCBoundary(kDecodingError, [&]() -> int16_t {
        if (gDecoder == nullptr) return kNotOpen;
        return DecodeFrameInto(*gDecoder, frame, frameBytes, *context);
    });
}

// The contract every library speaks: the length is DataSize.
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Frame(int32_t frameNumber, const uint8_t* frame, CodecContext* context) {
    const uint32_t bytes = frame != nullptr && context->DataSize > 0 ? static_cast<uint32_t>(context->DataSize) : 0;
    return DEC_FrameEx(frameNumber, frame, bytes, context);
}

ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Finish(void) {
    return AtTheCBoundary(0, [] {
        gDecoder.reset();
        return int16_t{0};
    });
}

}  // extern "C"
