// One compressed frame through layer selection, the codec module and the
// conversion.
#include <cstring>

#include "api/decoder_state.h"
#include "codec/codec_context.h"
#include "codec/layer_directory.h"
#include "codec/module_contract.h"
#include "convert/conversion_driver.h"
#include "zoduva_constants.h"

namespace zoduva {
namespace {

// Negation that wraps instead of overflowing, as the 32-bit field does.
int32_t Negated(int32_t value) { return static_cast<int32_t>(0u - static_cast<uint32_t>(value)); }

// Gives target->biHeight its sign back on every way out of DecFrame.
class HeightSignRestorer {
public:
    explicit HeightSignRestorer(BitmapInfoHeader* target) : target_(target) {}
    HeightSignRestorer(const HeightSignRestorer&) = delete;
    HeightSignRestorer& operator=(const HeightSignRestorer&) = delete;
    ~HeightSignRestorer() {
        if (gDecoderState.TopDownRequested == 1) target_->biHeight = Negated(target_->biHeight);
    }

private:
    BitmapInfoHeader* target_;
};

// The requested layer level, as the public header defines it: the low byte
// of biXPelsPerMeter plus one, in 8 bits read as signed (bytes 127 to 255
// request level 1).
int8_t RequestedLevel(const BitmapInfoHeader& source) {
    return static_cast<int8_t>(ZODUVA_LEVEL_OF(source.biXPelsPerMeter));
}

// Display modes (source biYPelsPerMeter): 0 decode and show; 1 or negative
// decode, show only on reconfiguration; 2 no decoding, DataSize -129; 3 and
// above no decoding.
constexpr int32_t kDisplayModeNoDecoding = 2;

// The module's frame entry points: DEC_FrameEx, when it has it, takes every
// call, with the length as a 32-bit count.
struct FrameEntryPoints {
    DecFrameFunction frame;
    DecFrameExFunction frameEx;
};

int16_t CallCodec(const FrameEntryPoints& codec, int32_t frameNumber, const uint8_t* data, uint32_t bytes) {
    CodecContext* context = &gCodecContext;
    return codec.frameEx != nullptr ? codec.frameEx(frameNumber, data, bytes, context)
                                    : codec.frame(frameNumber, data, context);
}

// Hands the frame (or the layer the requested level selects) to the codec
// context and returns its length. Returns 0 when there is nothing the codec
// may be handed: a malformed directory, no layer, or a length DataSize
// cannot count for a module without DEC_FrameEx. DataSize is never a
// length other than the data's: a frame of 65,536 bytes must not pass for
// one of 0, nor one of 85,536 for one of 20,000.
uint32_t PrepareFrameData(const BitmapInfoHeader& source, const uint8_t* frame, bool longFramesAccepted) {
    CodecContext& context = gCodecContext;
    context.Level = RequestedLevel(source);
    uint32_t bytes = source.biSizeImage;
    if (StartsWithLayerDirectory(frame)) {
        bytes = SelectLayer(frame, source.biSizeImage, context.Level);
    } else {
        context.FrameData = frame;
    }
    if (bytes == 0 || (bytes > kMaxDataSize && !longFramesAccepted)) return 0;
    context.DataSize = bytes <= kMaxDataSize ? static_cast<int16_t>(bytes) : kDataSizeLongFrame;
    return bytes;
}

// Whether the output can keep its configuration: the decoded size, the
// target's size relative to the source, the bit count, and the geometry and
// 16-bit layout the conversion holds all match.
bool GeometryUnchanged(const BitmapInfoHeader& source, const BitmapInfoHeader& target) {
    const DecoderState& state = gDecoderState;
    const CodecContext& context = gCodecContext;
    const int64_t scale = static_cast<int64_t>(context.Zoom) + 1;
    return context.Width == state.StreamWidth && context.Height == state.StreamHeight &&
           source.biWidth * scale == target.biWidth && source.biHeight * scale == target.biHeight &&
           static_cast<int32_t>(target.biBitCount) == state.ConfiguredBitCount &&
           OutputConfiguredFor(&target, context.Zoom);
}

// The whole ChangeMap (the macroblocks of the size at the open) marked:
// the next conversion rewrites the whole picture.
void MarkEveryMacroblockChanged() {
    if (gDecoderState.MacroblockCount > 0) {
        std::memset(gCodecContext.ChangeMap, 1, static_cast<size_t>(gDecoderState.MacroblockCount));
    }
}

// Reconfigures the output for a new decoded size, target size or bit count.
// Returns kStatusFailed when the target is neither the source's size nor
// twice it.
int16_t ReconfigureOutput(BitmapInfoHeader* source, BitmapInfoHeader* target) {
    DecoderState& state = gDecoderState;
    CodecContext& context = gCodecContext;
    const int64_t sourceWidth = source->biWidth;
    const int64_t sourceHeight = source->biHeight;
    if (target->biWidth == 2 * sourceWidth && target->biHeight == 2 * sourceHeight) {
        context.Zoom = 1;
    } else if (target->biWidth == sourceWidth && target->biHeight == sourceHeight) {
        context.Zoom = 0;
    } else {
        return kStatusFailed;
    }
    // The decoded size goes back to the host's source record.
    state.StreamWidth = source->biWidth = context.Width;
    state.StreamHeight = source->biHeight = context.Height;
    state.ConfiguredBitCount = target->biBitCount;
    target->biSizeImage = BitmapBytes(*target);
    const int16_t status = ConfigureOutput(target, context.Zoom, context.SignatureColour);
    MarkEveryMacroblockChanged();
    return status;
}

// Whether a call may write pixels, judged before anything happens: with
// the display on, every call may, but for a frame that says it carries no
// picture (first byte 0x80) or a bit count nothing converts to. With the
// display off only a reconfiguration writes, and a call without a buffer
// leaves that conversion to the next call that has one.
bool MayWritePixels(const BitmapInfoHeader& source, const BitmapInfoHeader& target, const uint8_t* frame) {
    if (source.biYPelsPerMeter != 0) return false;
    if (target.biBitCount != 8 && target.biBitCount != 16 && target.biBitCount != 24) return false;
    const bool carriesData = frame != nullptr && source.biSizeImage != 0;
    return !(carriesData && frame[0] == kNoPictureType);
}

// A stream is opened again, unchanged, after its first frame failed: the
// frames that follow were predicted from the lost one, so they wait for a
// key frame as after any decoding error. A new source, or a close, starts
// a stream afresh.
bool ReopensAfterAFailedFirstFrame(const BitmapInfoHeader& source) {
    const DecoderState& state = gDecoderState;
    return state.StreamOpen == 1 && state.FrameCounter == 0 && gCodecContext.WaitForKey != 0 &&
           source.biWidth == state.StreamWidth && source.biHeight == state.StreamHeight &&
           source.biCompression == state.StreamFourcc;
}

// Counts a completed frame: 1, 2, ..., 32766, then 1 again.
void CompleteFrame() {
    DecoderState& state = gDecoderState;
    state.FrameCounter += 1;
    if (state.FrameCounter == kFrameCounterWrap) state.FrameCounter = 1;
}

// Converts the frame into the host's buffer; without one (a call with the
// display off), leaves the conversion to the next call that has one.
int16_t ConvertInto(BitmapInfoHeader* target, uint8_t* pixels, int16_t usePlaneSetB) {
    DecoderState& state = gDecoderState;
    if (pixels == nullptr) {
        state.FullConversionPending = 1;
        return 0;
    }
    if (state.FullConversionPending != 0) MarkEveryMacroblockChanged();
    state.FullConversionPending = 0;
    return ConvertFrame(target, pixels, ConversionRequestOfTheFrame(usePlaneSetB));
}

}  // namespace

ConversionRequest ConversionRequestOfTheFrame(int16_t usePlaneSetB) {
    const DecoderState& state = gDecoderState;
    CodecContext& context = gCodecContext;
    ConversionRequest request;
    request.planes = usePlaneSetB != 0 ? context.PlaneSetB : context.PlaneSetA;
    request.changeMap = context.ChangeMap;
    request.changeMapLength = state.MacroblockCount;
    request.pictureWidth = context.Width;
    request.pictureHeight = context.Height;
    request.markEverything = state.DisplayOff != state.PrevDisplayOff;
    request.reversedRgb555 = state.TopDownRequested != 0;
    request.signatureColour = context.SignatureColour;
    return request;
}

int16_t DecodeFrame(BitmapInfoHeader* source, BitmapInfoHeader* target, const uint8_t* frame, uint8_t* pixels) {
    DecoderState& state = gDecoderState;
    CodecContext& context = gCodecContext;

    // No pixel pointer is ever dereferenced: a call that may write pixels
    // fails before it touches anything, and the host's next buffer gets a
    // whole picture.
    if (pixels == nullptr && MayWritePixels(*source, *target, frame)) {
        state.FullConversionPending = 1;
        return kStatusFailed;
    }

    state.TopDownRequested = target->biHeight < 0 ? 1 : 0;
    if (state.TopDownRequested == 1) target->biHeight = Negated(target->biHeight);
    const HeightSignRestorer restoreSign(target);

    context.CallCount = static_cast<int32_t>(static_cast<uint32_t>(context.CallCount) + 1u);
    if (source->biWidth != state.StreamWidth || source->biHeight != state.StreamHeight ||
        source->biCompression != state.StreamFourcc) {
        state.FrameCounter = 0;
    }
    int16_t status = 0;
    if (state.FrameCounter == 0) {
        const bool keepWaiting = ReopensAfterAFailedFirstFrame(*source);
        status = OpenStream(source, target);
        if (keepWaiting) context.WaitForKey = 1;
        if (status < 0) return status;
    }
    if (source->biSizeImage == 0) frame = nullptr;
    const bool carriesData = frame != nullptr;
    int16_t result = 0;
    bool noPicture = false;

    // A picture the codec already left in PlaneSetA is shown without
    // calling the codec at all; but a stream that waits for its first
    // picture has none to show.
    const bool waitsForAFirstPicture = context.WaitForKey != 0 && state.PictureDecoded == 0;
    if (carriesData || context.PendingPicture == 0 || waitsForAFirstPicture) {
        const FrameEntryPoints codec{state.DecFrame, state.DecFrameEx};
        if (codec.frame == nullptr) return kStatusFailed;

        uint32_t bytes = 0;
        if (carriesData && source->biYPelsPerMeter < kDisplayModeNoDecoding) {
            bytes = PrepareFrameData(*source, frame, codec.frameEx != nullptr);
            if (bytes == 0) {
                // The frame is lost to the codec: later frames predicted
                // from it would decode on a broken reference.
                context.WaitForKey = 1;
                return kStatusFailed;
            }
            noPicture = context.FrameData[0] == kNoPictureType;
        } else {
            context.FrameData = nullptr;
            context.DataSize = source->biYPelsPerMeter == kDisplayModeNoDecoding ? kDataSizeDisplayOff : kDataSizeNone;
        }

        if (noPicture) {
            // The codec hears of the frame; its result does not count.
            context.DataSize = kDataSizeNoPicture;
            CallCodec(codec, state.FrameCounter, nullptr, 0);
            context.DataSize = kDataSizeNone;
            return result;
        }
        if (context.FrameData != nullptr && context.WaitForKey != 0 &&
            IsKeyFrame(context.IsUndara != 0, context.FrameData, bytes)) {
            context.WaitForKey = 0;
        }
        const bool passedOver = context.WaitForKey != 0;
        if (!passedOver) result = CallCodec(codec, state.FrameCounter, context.FrameData, bytes);
        if (result == kResultPictureB) context.PendingPicture = 1;
        if (result == 0) context.PendingPicture = 0;
        if (!passedOver && result >= 0 && result < kResultNoPicture) state.PictureDecoded = 1;
        // Passed over before the stream had any picture: the frame
        // completes as after any decoding error, but there is nothing to
        // show again (the planes hold no picture of this stream).
        if (passedOver && state.PictureDecoded == 0) {
            CompleteFrame();
            return result;
        }
        if (result < 0) {
            context.WaitForKey = 1;
            return result;
        }
        if (result >= kResultNoPicture) return result;
    }

    bool reconfigured = false;
    if (GeometryUnchanged(*source, *target)) {
        if (state.FrameCounter == 0) status = ConfigureOutput(target, context.Zoom, context.SignatureColour);
    } else {
        status = ReconfigureOutput(source, target);
        if (status < 0) return status;
        reconfigured = true;
    }

    const int16_t usePlaneSetB = (result == 0 || !carriesData) ? 0 : 1;
    state.PrevDisplayOff = state.DisplayOff;
    state.DisplayOff = source->biYPelsPerMeter != 0 ? 1 : 0;
    if (state.DisplayOff == 0 || reconfigured || state.FullConversionPending != 0) {
        status = ConvertInto(target, pixels, usePlaneSetB);
        if (status < 0) return status;
    }

    CompleteFrame();
    return result;
}

}  // namespace zoduva
