// The numbers the library, its codec modules, the tool, the tests and the
// benchmarks share: picture limits, the macroblock grid, the codec commands.
// Internal (never installed); hosts and module authors have the public
// macros these come from.
#ifndef ZODUVA_COMMON_ZODUVA_CONSTANTS_H
#define ZODUVA_COMMON_ZODUVA_CONSTANTS_H

#include <cstdint>

#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"

namespace zoduva {

// The largest picture, and the planes every row table covers.
inline constexpr int32_t kMaxWidth = ZODUVA_MAX_WIDTH;
inline constexpr int32_t kMaxHeight = ZODUVA_MAX_HEIGHT;
inline constexpr int32_t kMaxChromaWidth = kMaxWidth / 2;
inline constexpr int32_t kMaxChromaHeight = kMaxHeight / 2;
static_assert(ZODUVA_Y_ROWS == kMaxHeight && ZODUVA_CHROMA_ROWS == kMaxChromaHeight);

// The macroblock grid of the largest picture.
inline constexpr int32_t kMacroblockSize = ZODUVA_MACROBLOCK_SIZE;
inline constexpr int32_t kMaxMbColumns = kMaxWidth / kMacroblockSize;
inline constexpr int32_t kMaxMbRows = kMaxHeight / kMacroblockSize;
inline constexpr int32_t kMaxMacroblocks = ZODUVA_MAX_MACROBLOCKS;
static_assert(kMaxMacroblocks == kMaxMbColumns * kMaxMbRows);

// The most layers a layered frame's directory lists.
inline constexpr int32_t kMaxLayers = ZODUVA_MAX_LAYERS;

// DataSize commands, and the most bytes DataSize counts.
inline constexpr int16_t kDataSizeNone = ZODUVA_DATASIZE_NONE;
inline constexpr int16_t kDataSizeNoPicture = ZODUVA_DATASIZE_NO_PICTURE;
inline constexpr int16_t kDataSizeDisplayOff = ZODUVA_DATASIZE_DISPLAY_OFF;
inline constexpr int16_t kDataSizeLongFrame = ZODUVA_DATASIZE_LONG_FRAME;
inline constexpr uint32_t kMaxDataSize = ZODUVA_MAX_DATASIZE;

// First frame byte of a frame without a picture: the library completes it
// and keeps the picture before.
inline constexpr uint8_t kNoPictureType = 0x80;

// What DecFrame returns besides the codec's results.
inline constexpr int16_t kStatusFailed = ZODUVA_STATUS_FAILED;
inline constexpr int16_t kStatusTooLarge = ZODUVA_STATUS_TOO_LARGE;
inline constexpr int16_t kStatusBadFourcc = ZODUVA_STATUS_BAD_FOURCC;
inline constexpr int16_t kResultNoPicture = ZODUVA_STATUS_NO_PICTURE_MIN;

}  // namespace zoduva

#endif
