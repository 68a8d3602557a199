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

/* Largest picture a stream may have, in pixels (the source's whole 32-bit
 * width and height count), and the macroblocks that cover it. */
#define ZODUVA_MAX_WIDTH 352
#define ZODUVA_MAX_HEIGHT 288
#define ZODUVA_MACROBLOCK_SIZE 16
#define ZODUVA_MAX_MACROBLOCKS ((ZODUVA_MAX_WIDTH / ZODUVA_MACROBLOCK_SIZE) * (ZODUVA_MAX_HEIGHT / ZODUVA_MACROBLOCK_SIZE))

/* Entries of the 8-bit palette that follows an 8-bit TargetFormat. */
#define ZODUVA_PALETTE_ENTRIES 256

/* What DecFrame returns. 0 to 127: the call completed (the codec's picture,
 * or the current one again, was converted unless the display mode says
 * otherwise; a frame whose first byte is 0x80 carries no picture and
 * returns 0 with nothing converted, and so do frames passed over while the
 * stream waits for a key frame, which show the current picture again, or
 * nothing at all while the stream has had no picture yet: after its first
 * frame failed, it waits for a key frame as after any decoding error);
 * 128 and above: the codec gave no picture (the buffer is unchanged).
 * Negative: nothing was converted. */
#define ZODUVA_STATUS_PICTURE 0          /* a picture */
#define ZODUVA_STATUS_EXTRA_PICTURE_MIN 1 /* 1..127: the codec's extra picture */
#define ZODUVA_STATUS_NO_PICTURE_MIN 128 /* 128..32767: no picture */
#define ZODUVA_STATUS_FAILED (-1)        /* general failure: module not loadable,
                                            target neither 1x nor 2x the source,
                                            malformed layer directory, frame
                                            the codec cannot take, ... */
#define ZODUVA_STATUS_TOO_LARGE (-4)     /* picture beyond 352 x 288 */
#define ZODUVA_STATUS_BAD_FOURCC (-7)    /* FourCC neither "H263" nor "UNDR" */
/* Any other negative value is the codec's own error, passed through. After a
 * negative status the stream resumes at the next key frame. */

/* Display modes, in source->biYPelsPerMeter. */
#define ZODUVA_DISPLAY_SHOW 0        /* decode and convert */
#define ZODUVA_DISPLAY_DECODE_ONLY 1 /* decode; the buffer is written only when
                                        the output is (re)configured; negative
                                        values act as 1 */
#define ZODUVA_DISPLAY_OFF 2         /* 2 and above: no frame data reaches the
                                        codec and nothing is converted unless
                                        the output is (re)configured; 2 tells
                                        the codec the display is off, 3 and
                                        above call it as for an empty frame */

/* The requested layer level of layered frames: the low byte of
 * source->biXPelsPerMeter is the level minus one (0 = level 1, up to 126 =
 * level 127). The level is kept in a signed byte: low bytes 127 to 255
 * request level 1, as 0 does. */
#define ZODUVA_LEVEL_OF(xPelsPerMeter) \
    (((uint32_t)(xPelsPerMeter) & 0xFFu) < 127u ? (int)((uint32_t)(xPelsPerMeter) & 0xFFu) + 1 : 1)

/* Bytes of the output bitmap of a target header: rows are packed, with no
 * padding to a multiple of 4 (unlike Windows bitmaps): |biWidth| x
 * |biHeight| x biBitCount / 8. DecFrame stores this in target->biSizeImage.
 * (Arguments within 704 x 576 x 24 bits, so nothing overflows.) */
#define ZODUVA_BITMAP_BYTES(width, height, bitCount)                                     \
    ((uint32_t)((width) < 0 ? -(width) : (width)) * (uint32_t)((height) < 0 ? -(height) : (height)) * \
     ((uint32_t)(bitCount) / 8u))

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
 *   biYPelsPerMeter  display mode, ZODUVA_DISPLAY_* set to 0 at the open
 *                    above: 0 decode and show;
 *                    1 or negative decode only;
 *                    2, and 3 and above, neither
 *                    (no frame data reaches the
 *                    codec); all but 0 write the
 *                    bitmap only when the output
 *                    is (re)configured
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
 *   target  the bitmap wanted: 1x (the source's size) or 2x (twice it in
 *           both directions), biBitCount 8, 16 or 24. For 8-bit output the
 *           host provides 1024 bytes after the header for the palette.
 *   frame   source->biSizeImage bytes of the frame (read only); with
 *           biSizeImage 0 (or a display mode of 2 and above) no data is read.
 *   pixels  the output bitmap, ZODUVA_BITMAP_BYTES(target) bytes, updated in
 *           place: only the macroblocks the codec changed are written, every
 *           other byte keeps what the host left there. May be NULL on a
 *           call that writes no pixel: a display mode other than 0, a frame
 *           whose first byte is 0x80 (no picture), or a biBitCount other
 *           than 8, 16 and 24. Any other call with NULL fails with -1
 *           before it does anything: nothing is decoded or written, and the
 *           stream is where it was, so the host may make the same call
 *           again with a buffer. A conversion a display-off call would have
 *           made (the output was reconfigured) is left out. In both cases
 *           the next call that converts into a buffer converts every
 *           macroblock, even with the display off, so that no buffer holds
 *           part of a picture.
 *
 * The output, for a picture of W x H pixels at scale s (1 or 2):
 *   - rows are packed: row stride = s x W x bytes per pixel, no padding;
 *   - only whole 16 x 16 macroblocks are converted: a remainder of up to 15
 *     columns or rows (of W, H not multiples of 16) is never written;
 *   - picture row y lands in output row s x y, column x at output pixel
 *     s x x (and s x x + 1 at 2x, the same value). At 2x every second
 *     output row is never written (the odd rows; for bottom-up RGB555 the
 *     even ones): the host fills or ignores them;
 *   - output row 0 is at the lowest address (pixels) and holds picture row 0
 *     (the top of the picture), for a positive target->biHeight. This is the
 *     opposite of a Windows bottom-up bitmap.
 *   - 24-bit: 3 bytes per pixel, blue, green, red in that order.
 *     16-bit, biCompression 0 (RGB555): one little-endian uint16_t,
 *     0RRRRRGGGGGBBBBB; with a negative target->biHeight, picture row 0 lands
 *     in the last output row instead (bottom-up: picture row y in output
 *     row H - 1 - y, or 2H - 1 - 2y at 2x).
 *     16-bit, biCompression not 0 (RGB565): little-endian RRRRRGGGGGGBBBBB.
 *     8-bit: one byte, an index into the palette, 16..239 (entry 15 is the
 *     codec's signature colour, which no pixel uses).
 *   A negative height other than RGB555's changes nothing.
 *
 * What DecFrame writes back into the host's records:
 *   - target, when a stream opens (the first call, every call whose source
 *     size or FourCC differs from the stream's, and the call after a first
 *     frame that completed nothing, which leaves the stream unopened):
 *     biSize 40, biPlanes 1, biCompression 0 (so the opening frame is
 *     RGB555: set it again for RGB565), biSizeImage = ZODUVA_BITMAP_BYTES,
 *     biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant 0; width,
 *     height and bit count are the host's.
 *   - target->biSizeImage and biClrImportant (0) again whenever the output
 *     is reconfigured: another bit count, scale or 16-bit layout.
 *   - target, on every call that converts to 8 bits: the 256-entry palette
 *     at offset biSize and biClrUsed 256.
 *   - source->biWidth/biHeight (the decoded size) when the codec reports a
 *     picture of another size than the stream's. That call converts what
 *     fits of the new picture into the old geometry; the stream's change
 *     map keeps the macroblocks of the size it was opened with. A host
 *     that follows the new size calls CloseFrameDecoder, sizes target and
 *     pixels for the new source size, and decodes the same frame again (a
 *     picture changes size only at a key frame). Until then, calls that
 *     decode a picture return -1.
 *   - target->biHeight has its sign back on every return.
 *   Nothing else is written, and frame is never written.
 *
 * Returns ZODUVA_STATUS_* above (the codec's result for a decoded frame).
 */
ZODUVA_API int16_t ZODUVA_CALL DecFrame(BitmapInfoHeader* source, BitmapInfoHeader* target,
                                        const uint8_t* frame, uint8_t* pixels);

/* Ends the stream: finishes and unloads the codec module and releases the
 * stream's memory. Returns 0, also when no stream is open. Returns -1 and
 * changes nothing:
 *   - when the stream's last open got as far as the FourCC test but left no
 *     codec module loaded: a FourCC neither "H263" nor "UNDR", a picture
 *     beyond 352 x 288, the stream's memory not allocated, a module file
 *     that could not be loaded, or one without DEC_Init. The next DecFrame
 *     opens a stream again, as it would have anyway;
 *   - when the loaded module exports no DEC_Finish: the stream stays open
 *     and the next DecFrame goes on with it. */
ZODUVA_API int16_t ZODUVA_CALL CloseFrameDecoder(void);

/* Copies the first min(count, 256) entries of the 8-bit output's palette to
 * destination, and not a byte more. Works with or without an open stream.
 * Always returns 0. */
ZODUVA_API int16_t ZODUVA_CALL DecGetPalette(RgbQuad* destination, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* ZODUVA_ZODUVA32_H */
