/*
 * The interface between the zoduva32 library and a codec module.
 *
 * A codec module is a shared object ("hxdec_32.so" / "HXDEC_32.DLL" for
 * FourCC "H263", "uddec_32.so" / "UDDEC_32.DLL" for "UNDR") that exports
 * three entry points by name:
 *
 *   DEC_Init(context)                   once per stream open
 *   DEC_Frame(frameNumber, frame, ctx)  at most once per DecFrame call
 *   DEC_Finish()                        once per close, before unloading
 *
 * and may export a fourth, DEC_FrameEx, to receive frames of more than
 * 32767 bytes (see below).
 *
 * The library and the module share exactly one record, the CodecContext.
 * Its layout is a fixed binary interface: on a 32-bit build every field sits
 * at the offset noted beside it. A 64-bit build keeps the same declaration
 * with natural alignment.
 */
#ifndef ZODUVA_CODEC_MODULE_H
#define ZODUVA_CODEC_MODULE_H

#include <stdint.h>

#include "zoduva/zoduva_call.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row-pointer table lengths: sized for the largest picture, 352 x 288. */
#define ZODUVA_Y_ROWS 288
#define ZODUVA_CHROMA_ROWS 144

/* Entries of the layer table (the layers a LayerDirectory can list). */
#define ZODUVA_MAX_LAYERS 12

/*
 * One decoded picture as planar YCbCr 4:2:0: three tables of row pointers.
 * The library allocates the tables (zero-filled, every entry null) at the
 * open and never writes an entry; the module points the entries at the rows
 * of its own picture buffers, as far as the picture reaches. Chroma planes
 * have half the width and half the height of the picture.
 */
typedef struct PlaneSet {
    uint8_t** YRows; /* ZODUVA_Y_ROWS entries: luma row r, one byte a pixel */
    uint8_t** URows; /* ZODUVA_CHROMA_ROWS entries: Cb row r */
    uint8_t** VRows; /* ZODUVA_CHROMA_ROWS entries: Cr row r */
} PlaneSet;

/*
 * The record shared with the codec module. One instance, a global of the
 * library, zero at load. "Library" / "module" say who writes a field.
 *
 * The ChangeMap has one byte per 16x16 macroblock of the picture size the
 * stream was opened with, in raster order; nonzero = convert at the next
 * conversion. The module clears the bytes of macroblocks that did not
 * change; the library only ever sets bytes to 1 (full refresh).
 */
typedef struct CodecContext {
    /* 0x00 Picture width in pixels: the source width at the open (library);
     *      the decoded width after each decoding step (module). */
    int16_t Width;
    /* 0x02 Picture height, handled like Width. */
    int16_t Height;
    /* 0x04, 0x06 Set to 0 at the open; not read by the library. */
    int16_t Reserved1;
    int16_t Reserved2;
    /* 0x08 Before DEC_Init: the low 16 bits of the first frame's size.
     *      Before DEC_Frame: bytes at FrameData (1 to 32767), or a command:
     *      0 = no frame data, -128 = a frame without a picture,
     *      -129 = display mode 2 (no data; nothing to decode), and through
     *      DEC_FrameEx only -130 = a frame longer than 32767 bytes. */
    int16_t DataSize;
    uint8_t Gap0[2];
    /* 0x0c The main picture (module fills its row tables). */
    PlaneSet* PlaneSetA;
    /* 0x10 The extra picture, converted after DEC_Frame returned 1 to 127
     *      for a call that carried frame data. */
    PlaneSet* PlaneSetB;
    /* 0x14 One byte a macroblock (see above). */
    uint8_t* ChangeMap;
    /* 0x18 "UNDR", stored at every open. */
    uint32_t UndaraFourcc;
    /* 0x1c 1 when the output is twice the picture size, else 0 (library). */
    int32_t Zoom;
    /* 0x20 The bytes handed to the codec in this call, or null (library). */
    const uint8_t* FrameData;
    /* 0x24 "H263", stored at every open. */
    uint32_t H263Fourcc;
    /* 0x28 1 while frames wait for a key frame after a decoding error. */
    int32_t WaitForKey;
    /* 0x2c Length field of the layer directory entry read last. */
    int16_t LastEntryLength;
    uint8_t Gap1[2];
    /* 0x30 1 for an "UNDR" stream, 0 for "H263" (library, at the open). */
    int32_t IsUndara;
    /* 0x34 Not touched by the library. */
    uint8_t Reserved3[4];
    /* 0x38 Layer table of the layer directory parsed last (library). */
    int16_t LayerCount;
    int16_t LayerSizes[ZODUVA_MAX_LAYERS];    /* 0x3a payload bytes */
    uint16_t LayerOffsets[ZODUVA_MAX_LAYERS]; /* 0x52 from frame byte 0 */
    uint8_t LayerTypes[ZODUVA_MAX_LAYERS];    /* 0x6a first payload byte */
    uint8_t LayerQuality[ZODUVA_MAX_LAYERS];  /* 0x76 quality value */
    uint8_t Gap2[2];
    /* 0x84 DecFrame calls since the open. */
    int32_t CallCount;
    /* 0x88 Blue, green, red of palette entry 15 of 8-bit output. */
    uint8_t SignatureColour[3];
    uint8_t Gap3;
    /* 0x8c 1 after DEC_Frame returned 1: the next picture is already in
     *      PlaneSetA and calls without frame data show it. */
    int32_t PendingPicture;
    /* 0x90 Requested layer level, 1 to 127; rescaled by the layer directory
     *      parse to the directory's layer count. */
    int8_t Level;
} CodecContext;

/* DataSize values that are commands, not byte counts. */
#define ZODUVA_DATASIZE_NONE 0          /* no frame data: show the current picture */
#define ZODUVA_DATASIZE_NO_PICTURE (-128) /* the frame carries no picture */
#define ZODUVA_DATASIZE_DISPLAY_OFF (-129) /* display mode 2: nothing to decode */
/* Only through DEC_FrameEx: the frame is longer than DataSize can count;
 * its length is the frameBytes argument. */
#define ZODUVA_DATASIZE_LONG_FRAME (-130)

/* The most bytes DataSize can count, and so the longest frame (or layer) a
 * module without DEC_FrameEx is ever handed. */
#define ZODUVA_MAX_DATASIZE 32767

/*
 * Module entry points, exported by these names with C linkage. They never
 * throw: the library calling them may be written in C or built by another
 * compiler, so a module written in C++ catches everything inside each entry
 * point and returns an error status instead (a negative value; 0 from
 * DEC_Finish).
 *
 * DEC_Init: negative refuses the stream (the host gets the status).
 * DEC_Frame: frameNumber counts the stream's completed frames: 0 for every
 *   call until a frame of the stream completes (a frame completes when it
 *   is shown, decoded with the display off, or passed over while the
 *   stream waits for a key frame; not when it fails or brings no picture), then 1, 2, ..., 32766 and 1 again (never 32767 or a
 *   negative value). A call that reopens the stream starts again at 0.
 *   Result: negative = decoding error (frames then wait for a key frame);
 *   0 = picture in PlaneSetA; 1 to 127 = picture in PlaneSetB (1 also
 *   promises the next picture in PlaneSetA); 128 and above = no picture.
 * DEC_Finish: result ignored.
 *
 * DEC_FrameEx (optional): DEC_Frame with the frame's length as a 32-bit
 *   count. A module that exports it is called through it instead of
 *   DEC_Frame, for every frame and command; it still exports DEC_Frame,
 *   which the library requires. frameBytes is the number of bytes at frame
 *   (0 when frame is null). DataSize holds what DEC_Frame would see: the
 *   byte count for 1 to 32767 bytes, or a command; for a frame (or selected
 *   layer) of more than 32767 bytes it is ZODUVA_DATASIZE_LONG_FRAME. The
 *   results are those of DEC_Frame. A module without DEC_FrameEx is never
 *   handed more than 32767 bytes: the library refuses such a frame (-1)
 *   without calling the module, and waits for the next key frame.
 */
typedef int16_t(ZODUVA_CALL* DecInitFunction)(CodecContext* context);
typedef int16_t(ZODUVA_CALL* DecFrameFunction)(int32_t frameNumber, const uint8_t* frame,
                                               CodecContext* context);
typedef int16_t(ZODUVA_CALL* DecFrameExFunction)(int32_t frameNumber, const uint8_t* frame,
                                                 uint32_t frameBytes, CodecContext* context);
typedef int16_t(ZODUVA_CALL* DecFinishFunction)(void);

/* Declarations for module authors: a module defines the first three, and
 * DEC_FrameEx if it takes frames of more than 32767 bytes. */
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Init(CodecContext* context);
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Frame(int32_t frameNumber, const uint8_t* frame,
                                            CodecContext* context);
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_FrameEx(int32_t frameNumber, const uint8_t* frame,
                                              uint32_t frameBytes, CodecContext* context);
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Finish(void);

#ifdef __cplusplus
}
#endif

#endif /* ZODUVA_CODEC_MODULE_H */
