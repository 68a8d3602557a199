// What the library relies on from a codec module: which module serves a
// FourCC, the entry point names, the result ranges, and the message shown
// when the module file is missing.
#pragma once

#include <cstdint>

#include "platform/module_loader.h"
#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"

namespace zoduva {

// DEC_Frame results: below 0 a decoding error, 0 the picture in
// PlaneSetA, 1 to 127 the picture in PlaneSetB (1 also promises the next
// one in PlaneSetA), 128 and above no picture.
inline constexpr int16_t kResultPictureB = 1;
inline constexpr int16_t kResultNoPicture = 128;

// DataSize commands handed to DEC_Frame instead of a byte count.
inline constexpr int16_t kDataSizeNone = 0;
inline constexpr int16_t kDataSizeNoPicture = -128;
inline constexpr int16_t kDataSizeDisplayOff = -129;

// First frame byte of a frame without a picture.
inline constexpr uint8_t kNoPictureType = 0x80;

// Loads the module for kind; on failure shows the load-failure message and
// returns null.
ModuleHandle LoadCodecModuleOrReport(CodecKind kind);

DecInitFunction FindDecInit(ModuleHandle module);
DecFrameFunction FindDecFrame(ModuleHandle module);
DecFinishFunction FindDecFinish(ModuleHandle module);

// The key-frame test made while frames wait for one. For "UNDR" the type
// byte names key frames (0x00, 0x01, 0x11). For H.263, bit 0x02 of byte 4
// is the picture coding type of a frame that starts at the picture start
// code (0 = intra); a frame too short to hold that byte is not a key frame.
bool IsKeyFrame(bool isUndara, const uint8_t* frame, int16_t frameBytes);

}  // namespace zoduva
