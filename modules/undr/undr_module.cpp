// The "UNDR" codec module (uddec_32): decodes UNDR frames
// (docs/undr-format.md) and delivers them through the shared picture store,
// which keeps the change map exact.
#include <memory>

#include "c_boundary.h"
#include "picture_store.h"
#include "undr_decoder.h"
#include "zoduva/codec_module.h"
#include "zoduva_constants.h"

namespace {

using zoduva::kDataSizeDisplayOff;
using zoduva::kDataSizeNoPicture;
using zoduva::kDataSizeNone;
using zoduva::kResultNoPicture;
using zoduva_module::AtTheCBoundary;

// A call the module cannot serve: no stream opened, or no frame bytes.
constexpr int16_t kErrorCall = zoduva::kStatusFailed;

struct Stream {
    zoduva_undr::Decoder decoder;
    zoduva_module::PictureStore store;
};

// One stream at a time, as the library opens them; made at DEC_Init and
// released at DEC_Finish so that a closed stream holds nothing.
std::unique_ptr<Stream> gStream;

zoduva_module::PlaneView ToPlaneView(const zoduva_undr::PictureView& picture) {
    return zoduva_module::PlaneView{picture.y,       picture.u,       picture.v,     picture.yStride,
                                    picture.uStride, picture.vStride, picture.width, picture.height};
}

// Nothing new to show: the picture delivered last stays, unchanged.
int16_t KeepPicture(CodecContext& context) {
    Stream& stream = *gStream;
    if (!stream.store.HasPicture()) return kResultNoPicture;
    const zoduva_module::PlaneView shown = stream.store.View();
    context.Width = static_cast<int16_t>(shown.width);
    context.Height = static_cast<int16_t>(shown.height);
    stream.store.MarkNothingChanged(context);
    stream.store.PointRows(context);
    return 0;
}

// One frame, or a command (no data), for the stream's decoder.
int16_t DecodeFrameInto(Stream& stream, const uint8_t* frame, uint32_t frameBytes, CodecContext& context) {
    const int16_t size = context.DataSize;
    if (size == kDataSizeNone || size == kDataSizeDisplayOff) return KeepPicture(context);
    if (size == kDataSizeNoPicture) return kResultNoPicture;
    if (frame == nullptr || frameBytes == 0) return kErrorCall;

    const int16_t result = stream.decoder.Decode(frame, frameBytes);
    if (result == zoduva_undr::kNoPictureDecoded) {
        stream.store.MarkNothingChanged(context);
        return kResultNoPicture;
    }
    if (result < 0) return result;
    if (!stream.store.Deliver(ToPlaneView(stream.decoder.Picture().View()), context)) return zoduva_undr::kErrorSize;
    return 0;
}

}  // namespace

extern "C" {

ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Init(CodecContext* context) {
    if (context == nullptr) return kErrorCall;
    return AtTheCBoundary(kErrorCall, [&]() -> int16_t {
        gStream.reset();
        gStream = std::make_unique<Stream>();
        gStream->store.Reset(*context);
        // Rows point at valid memory from the start, before any picture.
        gStream->store.PointRows(*context);
        return 0;
    });
}

ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_FrameEx(int32_t /*frameNumber*/, const uint8_t* frame, uint32_t frameBytes,
                                              CodecContext* context) {
    if (context == nullptr) return kErrorCall;
    return AtTheCBoundary(kErrorCall, [&]() -> int16_t {
        if (gStream == nullptr) return kErrorCall;
        return DecodeFrameInto(*gStream, frame, frameBytes, *context);
    });
}

// The contract every library speaks: the length is DataSize.
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Frame(int32_t frameNumber, const uint8_t* frame, CodecContext* context) {
    if (context == nullptr) return kErrorCall;
    const uint32_t bytes = frame != nullptr && context->DataSize > 0 ? static_cast<uint32_t>(context->DataSize) : 0;
    return DEC_FrameEx(frameNumber, frame, bytes, context);
}

ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Finish(void) {
    return AtTheCBoundary(0, [] {
        gStream.reset();
        return int16_t{0};
    });
}

}  // extern "C"
