// The sample clip carried inside the program (samples/demo.avi).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoduva_tool {

extern const uint8_t kSampleClip[];
extern const size_t kSampleClipSize;

}  // namespace zoduva_tool
