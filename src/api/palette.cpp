// DecGetPalette: the 8-bit output's palette, with or without a stream.
#include <algorithm>
#include <cstring>

#include "api/decoder_state.h"
#include "codec/codec_context.h"
#include "convert/dither_palette.h"

namespace zoduva {

int16_t GetPalette(RgbQuad* destination, uint32_t count) {
    if (count > 0 && destination != nullptr) CopyDitherPalette(destination, count, gCodecContext.SignatureColour);
    return 0;
}

}  // namespace zoduva
