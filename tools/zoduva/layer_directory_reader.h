// UNDR frames as the tool reads them (docs/undr-format.md). The layer
// directory at the start of a layered UNDR frame (count byte N + 2,
// then for each layer a 16-bit little-endian length and its bytes; a length
// of 0 repeats the layer before), read by the library's rules, so that a
// directory counts as refused exactly when the library gives the codec
// nothing of the frame: a count byte of 2 (no layers) or 15 (13 layers), a
// length field or payload past the frame's end, a zero length with no layer
// before it, or a payload its 16-bit offset cannot address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zoduva/codec_module.h"

namespace zoduva_tool {

struct LayerEntry {
    size_t start = 0;     // payload offset from frame byte 0
    size_t length = 0;    // payload bytes: what the codec is handed at this level
    bool repeat = false;  // a zero length standing for the layer before
};

struct LayerDirectory {
    bool accepted = false;
    size_t count = 0;
    std::array<LayerEntry, ZODUVA_MAX_LAYERS> layers{};
};

// An UNDR frame (or layer) type a stream can start at: a key frame.
inline bool IsUndrKeyType(uint8_t type) { return type == 0x00 || type == 0x01 || type == 0x11; }

// True when the frame's first byte announces a directory (2 to 15).
bool StartsWithLayerDirectory(const uint8_t* frame, size_t size);

// The directory of a frame that starts with one.
LayerDirectory ReadLayerDirectory(const uint8_t* frame, size_t size);

}  // namespace zoduva_tool
