// Opening and closing a stream.
#include <cstring>

#include "api/decoder_state.h"
#include "codec/codec_context.h"
#include "codec/module_contract.h"

namespace zoduva {

DecoderState gDecoderState{0, 0, nullptr, 0xFFFFFFFFu, 0, 0, -1, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

namespace {

constexpr uint8_t kH263Signature[3] = {120, 0, 250};   // blue, green, red
constexpr uint8_t kUndaraSignature[3] = {0, 250, 0};

// Whole macroblocks of the picture; a picture without one (any side below
// kMacroblockSize, zero or negative) has none.
int32_t MacroblockCountFor(int32_t width, int32_t height) {
    const int32_t columns = width / kMacroblockSize;
    const int32_t rows = height / kMacroblockSize;
    return columns > 0 && rows > 0 ? columns * rows : 0;
}

// Given up by an open that fails after taking them: the module it loaded
// and the blocks it allocated, so that failing opens never accumulate.
void ForgetCodecModule() {
    UnloadCodecModule(gDecoderState.CodecModule);
    gDecoderState.CodecModule = nullptr;
    gDecoderState.DecFrame = nullptr;
    gDecoderState.DecFrameEx = nullptr;
}

void ReleaseFailedOpen() {
    ForgetCodecModule();
    ReleaseStreamBlocks();
}

void FillTargetHeader(BitmapInfoHeader* target) {
    target->biPlanes = 1;
    target->biCompression = 0;
    target->biSize = sizeof(BitmapInfoHeader);
    target->biXPelsPerMeter = 0;
    target->biYPelsPerMeter = 0;
    target->biClrUsed = 0;
    target->biClrImportant = 0;
    target->biSizeImage = BitmapBytes(*target);
}

}  // namespace

uint32_t BitmapBytes(const BitmapInfoHeader& target) {
    return static_cast<uint32_t>(target.biBitCount / 8) * static_cast<uint32_t>(target.biWidth) *
           static_cast<uint32_t>(target.biHeight);
}

int16_t OpenStream(BitmapInfoHeader* source, BitmapInfoHeader* target) {
    DecoderState& state = gDecoderState;
    CodecContext& context = gCodecContext;
    context.CallCount = 0;
    if (state.StreamOpen == 1) CloseStream();
    // A stream the close could not finish (its module has no DEC_Finish)
    // still holds its module; let it go rather than leak it.
    if (state.CodecModule != nullptr) ReleaseFailedOpen();
    context.H263Fourcc = ZODUVA_FOURCC_H263;
    context.UndaraFourcc = ZODUVA_FOURCC_UNDR;
    state.StreamOpen = 1;
    if (source->biCompression == ZODUVA_FOURCC_UNDR) {
        context.IsUndara = 1;
    } else if (source->biCompression == ZODUVA_FOURCC_H263) {
        context.IsUndara = 0;
    } else {
        return kStatusBadFourcc;
    }
    state.StreamFourcc = source->biCompression;
    std::memcpy(context.SignatureColour, context.IsUndara ? kUndaraSignature : kH263Signature, 3);
    context.WaitForKey = 0;
    state.FrameCounter = 0;
    state.PictureDecoded = 0;
    context.Width = static_cast<int16_t>(source->biWidth);
    context.Height = static_cast<int16_t>(source->biHeight);
    state.StreamWidth = context.Width;
    state.StreamHeight = context.Height;
    // The host's whole 32-bit size, not only the 16 bits the codec is told:
    // 65,712 x 121,962,640 would otherwise pass as 176 x 144, and the bitmap
    // size, computed from the target, would wrap.
    if (source->biWidth > kMaxWidth || source->biHeight > kMaxHeight) return kStatusTooLarge;
    state.MacroblockCount = MacroblockCountFor(state.StreamWidth, state.StreamHeight);
    if (!AllocateStreamBlocks(state.MacroblockCount)) return kStatusFailed;
    context.DataSize = static_cast<int16_t>(source->biSizeImage);
    context.Reserved1 = 0;
    context.Reserved2 = 0;

    const CodecKind kind = context.IsUndara ? CodecKind::Undara : CodecKind::H263;
    state.CodecModule = LoadCodecModuleOrReport(kind);
    if (state.CodecModule == nullptr) {
        ReleaseFailedOpen();
        return kStatusFailed;
    }
    state.DecFrame = FindDecFrame(state.CodecModule);
    state.DecFrameEx = FindDecFrameEx(state.CodecModule);
    const DecInitFunction decInit = FindDecInit(state.CodecModule);
    if (decInit == nullptr) {
        ReleaseFailedOpen();
        return kStatusFailed;
    }
    const int16_t status = decInit(&context);
    FillTargetHeader(target);

    const int64_t sourceWidth = source->biWidth;
    const int64_t sourceHeight = source->biHeight;
    if (target->biWidth == 2 * sourceWidth && target->biHeight == 2 * sourceHeight) {
        context.Zoom = 1;
        return status;
    }
    if (target->biWidth == sourceWidth && target->biHeight == sourceHeight) {
        context.Zoom = 0;
        return status;
    }
    return kStatusFailed;
}

int16_t CloseStream() {
    DecoderState& state = gDecoderState;
    CodecContext& context = gCodecContext;
    if (state.StreamOpen == 1) {
        const DecFinishFunction decFinish = FindDecFinish(state.CodecModule);
        if (decFinish == nullptr) return kStatusFailed;
        decFinish();
        ForgetCodecModule();
        context.CallCount = 0;
        ReleaseStreamBlocks();
    }
    state.StreamFourcc = 0xFFFFFFFFu;
    state.ConfiguredBitCount = -1;
    state.StreamOpen = 0;
    state.FrameCounter = 0;
    context.WaitForKey = 0;
    return 0;
}

}  // namespace zoduva
