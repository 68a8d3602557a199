// The library's stream state, besides the CodecContext: one instance, for
// the one stream a process may have.
#pragma once

#include <cstdint>

#include "convert/conversion_driver.h"
#include "platform/module_loader.h"
#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"
#include "zoduva_constants.h"

namespace zoduva {

struct DecoderState {
    // Frame number for DEC_Frame. 0: the next DecFrame opens the stream.
    // Runs 0, 1, ..., 32766, then 1 again.
    int32_t FrameCounter;
    int32_t StreamOpen;           // set by an open (even one that fails), cleared by the close
    ModuleHandle CodecModule;     // the loaded codec module, or null
    uint32_t StreamFourcc;        // source FourCC at the last open; ~0 after the close
    int32_t StreamWidth;          // picture size of the stream: at the open, and at
    int32_t StreamHeight;         //   every reconfiguration the decoded size
    int32_t ConfiguredBitCount;   // target bit count of the last reconfiguration; -1 after the close
    int32_t MacroblockCount;      // ChangeMap length, from the size at the open
    int32_t TopDownRequested;     // the target's biHeight was negative on this call
    int32_t DisplayOff;           // the display mode was nonzero at the last conversion step
    int32_t PrevDisplayOff;       // DisplayOff before that
    // The codec has given the stream a picture since the open (a result of
    // 0 to 127 from a call that reached it): until then a frame passed
    // over while waiting for a key frame has nothing to show again.
    int32_t PictureDecoded;
    // A conversion was left out for want of an output buffer: the next one
    // with a buffer converts every macroblock, so that the host's buffer
    // never holds part of a picture.
    int32_t FullConversionPending;
    // The module's frame entry points, looked up once when it is loaded
    // (null while no module is; DecFrameEx null for a module without it).
    DecFrameFunction DecFrame = nullptr;
    DecFrameExFunction DecFrameEx = nullptr;
};

extern DecoderState gDecoderState;

inline constexpr int32_t kFrameCounterWrap = 32767;

// Opens a stream for source/target: closes a stream still open, loads the
// codec module for the source's FourCC, calls DEC_Init and fills the target
// header. Returns the DEC_Init status, or kStatusFailed, kStatusTooLarge,
// kStatusBadFourcc.
int16_t OpenStream(BitmapInfoHeader* source, BitmapInfoHeader* target);

// The body of CloseFrameDecoder.
int16_t CloseStream();

// The body of DecFrame.
int16_t DecodeFrame(BitmapInfoHeader* source, BitmapInfoHeader* target, const uint8_t* frame,
                    uint8_t* pixels);

// What the conversion of the frame just decoded is handed: the picture of
// PlaneSetB when usePlaneSetB is nonzero, else of PlaneSetA, with the
// stream's ChangeMap and what the decoder state says of it.
ConversionRequest ConversionRequestOfTheFrame(int16_t usePlaneSetB);

// The body of DecGetPalette.
int16_t GetPalette(RgbQuad* destination, uint32_t count);

// (bit count / 8) x width x height, wrapping as the 32-bit field does.
uint32_t BitmapBytes(const BitmapInfoHeader& target);

}  // namespace zoduva
