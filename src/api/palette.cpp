// DecGetPalette: the 8-bit output's palette, with or without a stream.
#include <algorithm>
#include <cstring>

#include "api/decoder_state.h"
#include "convert/colour_tables.h"
#include "convert/dither_palette.h"
#include "convert/kernels.h"

namespace zoduva {

int16_t GetPalette(RgbQuad* destination, uint32_t count) {
    EnsureConversionTables();
    UpdateSignatureEntry();
    const uint32_t entries = std::min<uint32_t>(count, ZODUVA_PALETTE_ENTRIES);
    if (entries > 0 && destination != nullptr) std::memcpy(destination, DitherPalette, entries * sizeof(RgbQuad));
    return 0;
}

}  // namespace zoduva
