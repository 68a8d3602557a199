/*
 * zoduva32: compressed video frames in, RGB bitmaps out.
 *
 * A host calls DecFrame once for every compressed frame of a stream,
 * CloseFrameDecoder when the stream ends, and DecGetPalette to fetch the
 * fixed palette of 8-bit output. All state is global: one stream per
 * process, and the host calls from one thread at a time.
 *
 * The records are declared here in the layouts Windows hosts already use
 * (BITMAPINFOHEADER, 40 bytes; RGBQUAD, 4 bytes), little-endian, packed
 * exactly as on Windows.
 */
#ifndef ZODUVA_ZODUVA32_H
#define ZODUVA_ZODUVA32_H

#include <stdint.h>

#include "zoduva/zoduva_call.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Four ASCII characters in one 32-bit value, the first in the lowest byte:
 * ZODUVA_FOURCC('H','2','6','3') == 0x33363248. */
#define ZODUVA_FOURCC(a, b, c, d)                                  \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) |      \
     ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

#define ZODUVA_FOURCC_H263 ZODUVA_FOURCC('H', '2', '6', '3')
#define ZODUVA_FOURCC_UNDR ZODUVA_FOURCC('U', 'N', 'D', 'R')

/* Largest picture a stream may have, in pixels. */
#define ZODUVA_MAX_WIDTH 352
#define ZODUVA_MAX_HEIGHT 288

/* Entries of the 8-bit palette that follows an 8-bit TargetFormat. */
#define ZODUVA_PALETTE_ENTRIES 256

/*
 * The BITMAPINFOHEADER layout. The same record describes the compressed
 * input (SourceFormat) and the wanted bitmap (TargetFormat); as a source,
 * some fields carry other meanings:
 *
 *   field            SourceFormat                     TargetFormat
 *   biSize           not read                         set to 40 at the open;
 *                                                     8-bit palette at this offset
 *   biWidth          picture width; overwritten with  source width, or twice it
 *                    the decoded width when the       (2x output)
 *                    output is reconfigured
 *   biHeight         picture height, likewise         same rule; negative asks for
 *                                                     the other row order (RGB555);
 *                                                     the sign is given back
 *   biPlanes         not read                         set to 1 at the open
 *   biBitCount       not read                         8, 16 or 24 selects the output
 *   biCompression    FourCC: "H263" or "UNDR"         16-bit: 0 = RGB555, else RGB565;
 *                                                     set to 0 at the open
 *   biSizeImage      bytes of frame data (0 = none)   set to bytes of the bitmap
 *   biXPelsPerMeter  low byte = requested level - 1   set to 0 at the open
 *   biYPelsPerMeter  display mode: 0 decode and show, set to 0 at the open
 *                    1 (or negative) decode only, 2
 *                    and 3+ neither (see README)
 *   biClrUsed        not read                         256 for 8-bit output
 *   biClrImportant   not read                         set to 0
 */
typedef struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BitmapInfoHeader;

/* The RGBQUAD layout: one palette entry, blue at the lowest address. */
typedef struct RgbQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RgbQuad;

/*
 * Decodes one compressed frame and converts the macroblocks it changed into
 * pixels.
 *
 *   source  the stream: size, FourCC, frame byte count, level, display mode.
 *           Written back with the decoded size when that size changes.
 *   target  the bitmap wanted; its header is filled on the first frame of a
 *           stream. For 8-bit output the 256-entry palette is written at
 *           offset target->biSize, so the host provides 1024 bytes there.
 *   frame   source->biSizeImage bytes of the frame (read only).
 *   pixels  the output bitmap, target->biSizeImage bytes, updated in place:
 *           only changed macroblocks are written.
 *
 * Returns the codec's result (0 for a converted picture, 1 to 127 for the
 * codec's extra picture, 128 and above when there is no picture), or a
 * negative status: -1 general failure, -4 picture larger than 352 x 288,
 * -7 unsupported FourCC, or a negative codec result passed through.
 */
ZODUVA_API int16_t ZODUVA_CALL DecFrame(BitmapInfoHeader* source, BitmapInfoHeader* target,
                                        const uint8_t* frame, uint8_t* pixels);

/* Ends the stream: finishes and unloads the codec module and releases the
 * stream's memory. Returns 0, or -1 when the loaded module cannot be
 * finished (nothing is then changed). */
ZODUVA_API int16_t ZODUVA_CALL CloseFrameDecoder(void);

/* Copies the first min(count, 256) entries of the 8-bit output's palette to
 * destination, and not a byte more. Works with or without an open stream.
 * Always returns 0. */
ZODUVA_API int16_t ZODUVA_CALL DecGetPalette(RgbQuad* destination, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* ZODUVA_ZODUVA32_H */
