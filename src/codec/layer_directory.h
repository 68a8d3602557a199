// Layered frames: a frame may begin with a directory of up to 12 layers of
// the same picture; only the layer for the host's level reaches the codec.
#pragma once

#include <cstdint>

namespace zoduva {

// True when the frame's first byte announces a layer directory (2 to 15).
bool StartsWithLayerDirectory(const uint8_t* frame);

// Points FrameData and DataSize of the codec context at the layer that the
// requested level (1 to 127) selects among the frameBytes bytes of frame;
// sets DataSize below 1 when no layer can be handed over.
void SelectLayer(const uint8_t* frame, uint32_t frameBytes, int8_t requestedLevel);

}  // namespace zoduva
