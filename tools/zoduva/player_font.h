// The status line's font (DejaVu Sans Mono, from Debian's fonts-dejavu-core
// at build time), carried in the program so that playing needs no font
// installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoduva_tool {

extern const uint8_t kPlayerFont[];
extern const size_t kPlayerFontSize;

}  // namespace zoduva_tool
