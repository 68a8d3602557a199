// What the library relies on from a codec module: which module serves a
// FourCC, the entry point names, the result ranges, and the message shown
// when the module file is missing.
#pragma once

#include <cstdint>

#include "platform/module_loader.h"
#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"
#include "zoduva_constants.h"

namespace zoduva {

// DEC_Frame results: below 0 a decoding error, 0 the picture in
// PlaneSetA, 1 to 127 the picture in PlaneSetB (1 also promises the next
// one in PlaneSetA), kResultNoPicture and above no picture.
inline constexpr int16_t kResultPictureB = 1;

// Loads the module for kind; on failure shows the load-failure message and
// returns null.
ModuleHandle LoadCodecModuleOrReport(CodecKind kind);

DecInitFunction FindDecInit(ModuleHandle module);
DecFrameFunction FindDecFrame(ModuleHandle module);
DecFinishFunction FindDecFinish(ModuleHandle module);
// The optional entry point that takes 32-bit frame lengths; null when the
// module does not export it.
DecFrameExFunction FindDecFrameEx(ModuleHandle module);

// The key-frame test made while frames wait for one. For "UNDR" the type
// byte names key frames (0x00, 0x01, 0x11). For H.263 (frames that start at
// the picture start code) the picture coding type of the picture header: in
// a baseline header bit 0x02 of byte 4 (0 = intra); in a header with the
// extended type (source format 7, as H.263+ encoders write it) the 3-bit
// picture type code of the extended type, 0 = intra. A frame too short to
// hold the field is not a key frame.
bool IsKeyFrame(bool isUndara, const uint8_t* frame, uint32_t frameBytes);

}  // namespace zoduva
