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

// Derives the geometry from target (its biHeight already positive) and the
// Zoom of the codec context, rebuilds the colour tables and, for 8-bit
// output, writes the palette after the header. Always returns 0.
int16_t ConfigureOutput(BitmapInfoHeader* target);

// True when the last configuration was made for this target size, the
// current zoom and, for 16-bit output, the layout the target asks for: the
// conversion then fits the host's buffer and what it already holds.
bool OutputConfiguredFor(const BitmapInfoHeader* target, int32_t zoom);

// The 16-bit layout a target asks for: biCompression 0 is RGB555, any other
// value RGB565.
bool AsksForRgb565(const BitmapInfoHeader& target);

// Converts the macroblocks marked in the ChangeMap, from PlaneSetB when
// usePlaneSetB is nonzero, else from PlaneSetA. Always returns 0.
int16_t ConvertFrame(BitmapInfoHeader* target, uint8_t* out, const CodecContext* context,
                     int16_t usePlaneSetB);

}  // namespace zoduva
