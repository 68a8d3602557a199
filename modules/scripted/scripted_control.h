/*
 * The scripted codec module: a real codec module that decodes nothing. A
 * test loads the module file itself (so its state outlives the library's
 * unloading), steers it through the control record below and reads back
 * what the library handed it.
 */
#ifndef ZODUVA_SCRIPTED_CONTROL_H
#define ZODUVA_SCRIPTED_CONTROL_H

#include <stdint.h>

#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCRIPTED_MAX_RESULTS 64
#define SCRIPTED_MAX_CALLS 256
#define SCRIPTED_FRAME_PREFIX 16
#define SCRIPTED_MAP_BYTES ZODUVA_MAX_MACROBLOCKS

/* What one DEC_Frame call saw. */
typedef struct ScriptedCall {
    int32_t frameNumber;
    const uint8_t* frame;      /* the pointer argument */
    const uint8_t* frameData;  /* the record's FrameData */
    int16_t dataSize;
    int8_t level;
    int32_t waitForKey;
    int32_t pendingPicture;
    int32_t zoom;
    int32_t callCount;
    int16_t width;
    int16_t height;
    uint32_t frameBytes;       /* the length argument of DEC_FrameEx; for DEC_Frame
                                  the bytes DataSize counts (0 for a command) */
    int32_t throughFrameEx;    /* 1 when the call came through DEC_FrameEx */
    uint32_t lastByte;         /* the frame's last byte (frameBytes > 0), else 0 */
    uint8_t prefix[SCRIPTED_FRAME_PREFIX]; /* first bytes at frame, when frameBytes > 0 */
} ScriptedCall;

typedef struct ScriptedControl {
    /* Steering. */
    int16_t initStatus;
    int16_t results[SCRIPTED_MAX_RESULTS]; /* returned by successive DEC_Frame calls */
    int32_t resultCount;
    int16_t defaultResult;                 /* after the list is used up */
    int16_t reportWidth;                   /* nonzero: written into Width after DEC_Frame */
    int16_t reportHeight;                  /* nonzero: written into Height */
    int32_t pointRows;                     /* nonzero: DEC_Init and DEC_Frame point both sets'
                                              row tables at the planes below */
    int32_t nullLumaRow;                   /* >= 0: that luma row of both sets stays null */
    int32_t changeMapBytes;                /* > 0: DEC_Frame copies this many bytes of
                                              changeMap into the record's map */
    uint8_t changeMap[SCRIPTED_MAP_BYTES];
    /* The pictures: [0] behind PlaneSetA, [1] behind PlaneSetB. */
    uint8_t y[2][ZODUVA_Y_ROWS][ZODUVA_MAX_WIDTH];
    uint8_t u[2][ZODUVA_CHROMA_ROWS][ZODUVA_MAX_WIDTH / 2];
    uint8_t v[2][ZODUVA_CHROMA_ROWS][ZODUVA_MAX_WIDTH / 2];

    /* Records. */
    int32_t initCalls;
    int32_t frameCalls;
    int32_t finishCalls;
    uint8_t contextAtInit[sizeof(CodecContext)];  /* the record as DEC_Init saw it */
    uint8_t contextAtFrame[sizeof(CodecContext)]; /* as the last DEC_Frame saw it */
    ScriptedCall calls[SCRIPTED_MAX_CALLS];       /* the first SCRIPTED_MAX_CALLS calls */
} ScriptedControl;

/* Exported by the module: its control record, and a reset to a module that
 * returns 0, points its rows at grey planes and writes no map bytes. */
ZODUVA_EXPORT ScriptedControl* Scripted_Control(void);
ZODUVA_EXPORT void Scripted_Reset(void);

typedef ScriptedControl* (*ScriptedControlFunction)(void);
typedef void (*ScriptedResetFunction)(void);

#ifdef __cplusplus
}
#endif

#endif /* ZODUVA_SCRIPTED_CONTROL_H */
