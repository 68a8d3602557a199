// Single frames as image files: PNG for keeping, BMP because it holds the
// library's own pixel layouts byte for byte.
#pragma once

#include <cstddef>
#include <string>

#include "frame_image.h"

namespace zoduva_tool {

// False, with the reason, when the image's size and row bytes disagree or
// the size is not a picture (zero or negative).
bool CheckFrameImage(const FrameImage& image, std::string& reason);

// 8-bit frames become palette PNGs carrying the library's palette, so the
// library's dither survives exactly; 16- and 24-bit frames become 8-bit RGB.
bool WritePng(const std::string& path, const FrameImage& image, std::string& error);

// A device-independent bitmap in the frame's own depth: 8-bit with its
// 256-entry palette, RGB555, RGB565 (bit fields) or 24-bit.
bool WriteBmp(const std::string& path, const FrameImage& image, std::string& error);

}  // namespace zoduva_tool
