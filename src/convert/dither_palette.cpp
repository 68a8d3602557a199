/*
 * Copies the fixed dither palette into a caller's buffer, at most 256 entries, then writes the
 * signature colour into entry 15.
 */
#include "convert/dither_palette.h"

#include <algorithm>
#include <cstring>

namespace zoduva {

void CopyDitherPalette(RgbQuad* destination, uint32_t entries, const uint8_t* signature) {
    const uint32_t count = std::min<uint32_t>(entries, ZODUVA_PALETTE_ENTRIES);
    std::memcpy(destination, DitherPalette, count * sizeof(RgbQuad));
    // With 15 or fewer entries copied, signature is never read.
    if (count > kSignatureEntry) {
        destination[kSignatureEntry].rgbBlue = signature[0];
        destination[kSignatureEntry].rgbGreen = signature[1];
        destination[kSignatureEntry].rgbRed = signature[2];
    }
}

}  // namespace zoduva
