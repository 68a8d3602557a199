/* The host records compiled as C have the Windows layouts. */
#include <stddef.h>

#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"

/* Returns 0 only when every size and offset check holds; each failed comparison adds one to
   failures, so any layout difference gives exit status 1. */
int main(void) {
    int failures = 0;
    failures += sizeof(BitmapInfoHeader) != 40;
    failures += offsetof(BitmapInfoHeader, biCompression) != 16;
    failures += offsetof(BitmapInfoHeader, biClrImportant) != 36;
    failures += sizeof(RgbQuad) != 4;
    failures += ZODUVA_FOURCC('H', '2', '6', '3') != 0x33363248u;
    /* The CodecContext offsets are fixed only for 4-byte pointers; other builds skip these three
       checks. */
    if (sizeof(void*) == 4) {
        failures += offsetof(CodecContext, PlaneSetA) != 0x0c;
        failures += offsetof(CodecContext, LayerOffsets) != 0x52;
        failures += offsetof(CodecContext, Level) != 0x90;
    }
    return failures == 0 ? 0 : 1;
}
