#include "codec/layer_directory.h"

#include "codec/codec_context.h"

namespace zoduva {

bool StartsWithLayerDirectory(const uint8_t* frame) { return frame[0] >= 2 && frame[0] <= 15; }

void SelectLayer(const uint8_t* frame, uint32_t frameBytes, int8_t requestedLevel) {
    // Until directories are parsed the frame is handed over whole.
    (void)requestedLevel;
    gCodecContext.FrameData = frame;
    gCodecContext.DataSize = static_cast<int16_t>(static_cast<uint16_t>(frameBytes));
}

}  // namespace zoduva
