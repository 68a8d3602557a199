// Layered frames: a frame may begin with a directory of up to 12 layers of
// the same picture; only the layer for the host's level reaches the codec.
//
// Wire format, at frame byte 0:
//   count byte     N + 2 for N layers (2 to 14); 15 is malformed; 0, 1 and
//                  16 to 255 mean "no directory"
//   N entries      a 16-bit little-endian length L, then L payload bytes;
//                  L = 0 carries no payload and stands for the layer before
// A payload's byte 0 is the layer's type and the low 5 bits of byte 1 index
// a quality table.
//
// The parse never reads outside the frame's bytes: a length field or a
// payload running past the end, a zero length with no earlier layer to
// stand for, or a payload that its 16-bit offset cannot address make the
// directory malformed.
#pragma once

#include <cstdint>

namespace zoduva {

// True when the frame's first byte announces a layer directory (2 to 15).
bool StartsWithLayerDirectory(const uint8_t* frame);

// Fills the codec context's layer table from the directory at the start of
// the frameBytes bytes of frame, and rescales the context's Level to the
// layer count. Returns 0, or -1 for a malformed directory.
int16_t ParseLayerDirectory(const uint8_t* frame, uint32_t frameBytes);

// Points FrameData and DataSize at the layer the requested level (1 to 127)
// selects: the level's layer, or the last one for a level beyond it. Sets
// DataSize to -1 for a malformed directory and to 0 for one without layers.
// Returns the selected payload's length (its 16-bit length field, which
// DataSize reads as signed), or 0 when no layer was selected.
uint32_t SelectLayer(const uint8_t* frame, uint32_t frameBytes, int8_t requestedLevel);

}  // namespace zoduva
