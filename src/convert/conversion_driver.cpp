#include "convert/conversion_driver.h"

#include <algorithm>
#include <cstring>

#include "api/decoder_state.h"
#include "codec/codec_context.h"
#include "convert/colour_tables.h"
#include "convert/dither_palette.h"
#include "convert/kernels.h"
#include "convert/output_formats.h"
#include "zoduva_constants.h"

namespace zoduva {

ConversionState gConversionState{};

namespace {

// Whole macroblocks by a shift: a negative size (which has none) rounds
// down rather than towards zero.
constexpr int32_t kMacroblockShift = 4;
static_assert(int32_t{1} << kMacroblockShift == kMacroblockSize);

// The product as the 32-bit fields hold it. Only a negative width (a
// picture without macroblocks, which converts nothing) can leave the range.
int32_t WrappingProduct(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Bytes per output row at 1x for the bit counts that have a conversion;
// any other bit count leaves RowBytes as it was and converts nothing.
void SetRowBytes(int32_t bitCount, int32_t pictureWidth, int32_t& rowBytes) {
    switch (bitCount) {
        case 8: rowBytes = WrappingProduct(BytesPerPixelOf(PixelFormat::Palette8), pictureWidth); break;
        case 16: rowBytes = WrappingProduct(BytesPerPixelOf(PixelFormat::Rgb555), pictureWidth); break;
        case 24: rowBytes = WrappingProduct(BytesPerPixelOf(PixelFormat::Rgb24), pictureWidth); break;
        default: break;
    }
}

// The palette sits right after the host's header, biSize bytes from its
// start; the host provides room for all 256 entries there.
void CopyPaletteAfterHeader(BitmapInfoHeader* target) {
    std::memcpy(reinterpret_cast<uint8_t*>(target) + target->biSize, DitherPalette, sizeof DitherPalette);
}

}  // namespace

int16_t ConfigureOutput(BitmapInfoHeader* target) {
    ConversionState& state = gConversionState;
    const int32_t zoom = gCodecContext.Zoom != 0 ? 1 : 0;
    target->biClrImportant = 0;
    state.PictureWidth = zoom ? target->biWidth / 2 : target->biWidth;
    state.PictureHeight = zoom ? target->biHeight / 2 : target->biHeight;
    state.BitCount = target->biBitCount;
    state.MbColumns = state.PictureWidth >> kMacroblockShift;
    state.MbRows = state.PictureHeight >> kMacroblockShift;
    state.Zoom = zoom;
    state.TargetWidth = target->biWidth;
    state.TargetHeight = target->biHeight;
    // The tables never change: built once, on the first configuration.
    EnsureConversionTables();
    SetRowBytes(state.BitCount, state.PictureWidth, state.RowBytes);
    if (state.BitCount == 8) {
        UpdateSignatureEntry();
        CopyPaletteAfterHeader(target);
        target->biClrUsed = ZODUVA_PALETTE_ENTRIES;
    }
    state.MbRowBytes = WrappingProduct(kMacroblockSize, state.RowBytes);
    state.Rgb565 = state.BitCount == 16 && AsksForRgb565(*target) ? 1 : 0;
    return 0;
}

bool AsksForRgb565(const BitmapInfoHeader& target) { return target.biCompression != 0; }

bool OutputConfiguredFor(const BitmapInfoHeader* target, int32_t zoom) {
    const ConversionState& state = gConversionState;
    const bool layoutKept = target->biBitCount != 16 || state.Rgb565 == (AsksForRgb565(*target) ? 1 : 0);
    return state.TargetWidth == target->biWidth && state.TargetHeight == target->biHeight &&
           state.Zoom == (zoom != 0 ? 1 : 0) && layoutKept;
}

int16_t ConvertFrame(BitmapInfoHeader* target, uint8_t* out, const CodecContext* context, int16_t usePlaneSetB) {
    ConversionState& state = gConversionState;
    state.ChangeMap = context->ChangeMap;
    state.ChangeMapLength = gDecoderState.MacroblockCount;
    if (gDecoderState.DisplayOff != gDecoderState.PrevDisplayOff && state.ChangeMapLength > 0) {
        std::memset(context->ChangeMap, 1, static_cast<size_t>(state.ChangeMapLength));
    }
    state.ActivePlaneSet = usePlaneSetB != 0 ? context->PlaneSetB : context->PlaneSetA;
    WalkPlan plan;
    plan.planes = state.ActivePlaneSet;
    plan.changeMap = state.ChangeMap;
    plan.changeMapLength = state.ChangeMapLength;
    plan.mbColumns = state.MbColumns;
    plan.mbRows = state.MbRows;
    plan.sampleColumns = std::max(context->Width / kMacroblockSize, 0);
    plan.sampleRows = std::max(context->Height / kMacroblockSize, 0);
    plan.pictureHeight = state.PictureHeight;
    plan.rowBytes = state.RowBytes;
    plan.zoom = state.Zoom != 0;
    plan.out = out;
    switch (state.BitCount) {
        case 8:
            CopyPaletteAfterHeader(target);
            Convert8BitFrame(plan);
            break;
        case 16:
            if (AsksForRgb565(*target)) {
                ConvertRgb565Frame(plan);
            } else {
                ConvertRgb555Frame(plan, gDecoderState.TopDownRequested != 0);
            }
            break;
        case 24: ConvertRgb24Frame(plan); break;
        default: break;
    }
    return 0;
}

}  // namespace zoduva
