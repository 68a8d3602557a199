// The four output formats: each one's pixel format (its kernels and bytes
// per pixel) and whether it may run from the end of the picture upward.
#pragma once

#include <cstdint>

#include "convert/kernels.h"

namespace zoduva {

struct OutputFormat {
    PixelFormat pixel;
    // RGB555 alone follows a negative target height: plane row 0 in the
    // last row of the picture area.
    bool reversible;
};

// The format a configured bit count converts to (16-bit: RGB565 when the
// target asks for it); null for a bit count nothing converts to.
const OutputFormat* FormatOf(int32_t bitCount, bool rgb565);

}  // namespace zoduva
