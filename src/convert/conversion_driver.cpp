#include "convert/conversion_driver.h"

#include <algorithm>
#include <cstring>

#include "convert/dither_palette.h"
#include "convert/kernels.h"
#include "convert/macroblock_walk.h"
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
void CopyPaletteAfterHeader(BitmapInfoHeader* target, const uint8_t* signatureColour) {
    CopyDitherPalette(reinterpret_cast<RgbQuad*>(reinterpret_cast<uint8_t*>(target) + target->biSize),
                      ZODUVA_PALETTE_ENTRIES, signatureColour);
}

}  // namespace

int16_t ConfigureOutput(BitmapInfoHeader* target, int32_t zoomed, const uint8_t* signatureColour) {
    ConversionState& state = gConversionState;
    const int32_t zoom = zoomed != 0 ? 1 : 0;
    target->biClrImportant = 0;
    state.PictureWidth = zoom ? target->biWidth / 2 : target->biWidth;
    state.PictureHeight = zoom ? target->biHeight / 2 : target->biHeight;
    state.BitCount = target->biBitCount;
    state.MbColumns = state.PictureWidth >> kMacroblockShift;
    state.MbRows = state.PictureHeight >> kMacroblockShift;
    state.Zoom = zoom;
    state.TargetWidth = target->biWidth;
    state.TargetHeight = target->biHeight;
    // The colour and dither tables are constants: nothing to rebuild.
    SetRowBytes(state.BitCount, state.PictureWidth, state.RowBytes);
    if (state.BitCount == 8) {
        CopyPaletteAfterHeader(target, signatureColour);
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

int16_t ConvertFrame(BitmapInfoHeader* target, uint8_t* out, const ConversionRequest& request) {
    ConversionState& state = gConversionState;
    state.ChangeMap = request.changeMap;
    state.ChangeMapLength = request.changeMapLength;
    if (request.markEverything && state.ChangeMapLength > 0) {
        std::memset(request.changeMap, 1, static_cast<size_t>(state.ChangeMapLength));
    }
    state.ActivePlaneSet = request.planes;
    const OutputFormat* format = FormatOf(state.BitCount, AsksForRgb565(*target));
    if (format == nullptr) return 0;  // a bit count nothing converts to
    if (format->pixel == PixelFormat::Palette8) CopyPaletteAfterHeader(target, request.signatureColour);
    WalkPlan plan;
    plan.planes = state.ActivePlaneSet;
    plan.changeMap = state.ChangeMap;
    plan.changeMapLength = state.ChangeMapLength;
    plan.mbColumns = state.MbColumns;
    plan.mbRows = state.MbRows;
    plan.sampleColumns = std::max(request.pictureWidth / kMacroblockSize, 0);
    plan.sampleRows = std::max(request.pictureHeight / kMacroblockSize, 0);
    plan.pictureHeight = state.PictureHeight;
    plan.rowBytes = state.RowBytes;
    plan.zoom = state.Zoom != 0;
    plan.out = out;
    plan.kernel = ActiveKernels().rowPair[static_cast<int>(format->pixel)][plan.zoom ? 1 : 0];
    plan.bytesPerPixel = BytesPerPixelOf(format->pixel);
    plan.order = format->reversible && request.reversedRgb555 ? RowOrder::Reversed : RowOrder::Forward;
    WalkFrame(plan);
    return 0;
}

}  // namespace zoduva
