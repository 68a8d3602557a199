// The conversion driver: output geometry from the host's TargetFormat, and
// the hand-over of each decoded frame to the conversion of its bit count.
#pragma once

#include <cstdint>

#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"

namespace zoduva {

// Output geometry and the picture being converted. One instance, zero at
// load, written by ConfigureOutput and ConvertFrame, kept across streams.
struct ConversionState {
    int32_t PictureWidth;   // decoded picture width: target width, halved at 2x
    int32_t PictureHeight;  // decoded picture height, likewise
    int32_t MbColumns;      // whole macroblocks per macroblock row
    int32_t MbRows;         // whole macroblock rows
    int32_t BitCount;       // target bit count at the last configuration
    int32_t RowBytes;       // bytes of one output row at 1x
    int32_t MbRowBytes;     // kMacroblockSize x RowBytes
    const PlaneSet* ActivePlaneSet;
    const uint8_t* ChangeMap;
    // What keeps every walk inside its memory: the ChangeMap's length, and
    // the zoom and target size the geometry was derived from, so that a
    // conversion always fits the target it was configured for.
    int32_t ChangeMapLength;
    int32_t Zoom;
    int32_t TargetWidth;
    int32_t TargetHeight;
    // For 16-bit output, the layout of the words in the host's buffer: a
    // frame in the other layout must rewrite every macroblock, or the
    // unchanged ones keep words the host now reads the other way.
    int32_t Rgb565;
};

extern ConversionState gConversionState;

// What the conversion of one frame needs from the decoder, handed over
// whole: the convert room reads no other room's state.
struct ConversionRequest {
    const PlaneSet* planes = nullptr;  // the decoded picture (PlaneSetA or PlaneSetB)
    uint8_t* changeMap = nullptr;      // one byte per macroblock of the size at the open
    int32_t changeMapLength = 0;
    // The size of the picture the codec delivered: no sample outside it is read.
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    // Every macroblock converts: the whole ChangeMap is set to 1 first (the
    // display was switched on or off).
    bool markEverything = false;
    // RGB555 from the end of the picture upward (a negative target height).
    bool reversedRgb555 = false;
    // Palette entry 15 (blue, green, red): the codec's signature colour.
    const uint8_t* signatureColour = nullptr;
};

// Derives the geometry from target (its biHeight already positive) and the
// zoom, and for 8-bit output writes the palette after the header, its
// entry 15 the signature colour. Always returns 0.
int16_t ConfigureOutput(BitmapInfoHeader* target, int32_t zoom, const uint8_t* signatureColour);

// True when the last configuration was made for this target size, the
// current zoom and, for 16-bit output, the layout the target asks for: the
// conversion then fits the host's buffer and what it already holds.
bool OutputConfiguredFor(const BitmapInfoHeader* target, int32_t zoom);

// The 16-bit layout a target asks for: biCompression 0 is RGB555, any other
// value RGB565.
bool AsksForRgb565(const BitmapInfoHeader& target);

// Converts the macroblocks marked in the request's ChangeMap into out.
// Always returns 0.
int16_t ConvertFrame(BitmapInfoHeader* target, uint8_t* out, const ConversionRequest& request);

}  // namespace zoduva
