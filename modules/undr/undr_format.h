// The UNDR frame format (docs/undr-format.md): everything the decoder and
// the encoder must agree on, in one place so that the two cannot drift
// apart. Only the encoder's choices (which frames are key frames, which
// coding it keeps) live elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zoduva_constants.h"

namespace zoduva_undr {

using zoduva::kMacroblockSize;
using zoduva::kMaxChromaWidth;
using zoduva::kMaxHeight;
using zoduva::kMaxWidth;
inline constexpr int32_t kLumaStride = kMaxWidth;
inline constexpr int32_t kChromaStride = kMaxChromaWidth;
inline constexpr int32_t kMaxQuality = 31;
using zoduva::kMaxLayers;
inline constexpr int32_t kPlanes = 3;

// The encoder keeps a frame (and a layer) within what the library's 16-bit
// DataSize counts, so that any UNDR module is handed it; the library
// reaches layers through 16-bit offsets from the directory's start.
inline constexpr size_t kMaxFrameBytes = zoduva::kMaxDataSize;
inline constexpr size_t kMaxLayeredFrameBytes = 65535;
// The decoder takes longer frames too (the library hands them to modules
// that export DEC_FrameEx), up to a bound no valid frame comes near: the
// largest picture's samples twice over, beside the largest header and map.
inline constexpr size_t kMaxDecodableFrameBytes = 2 * (static_cast<size_t>(kMaxWidth) * kMaxHeight * 3 / 2) + 1024;

// Frame types (byte 0). The library itself tells key frames by 0x00, 0x01
// and 0x11, and a frame without a picture by 0x80.
inline constexpr uint8_t kKeyPlain = 0x00;        // whole planes, levels as they are
inline constexpr uint8_t kKeyPredicted = 0x01;    // whole planes, levels predicted from neighbours
inline constexpr uint8_t kKeyMacroblocks = 0x11;  // every macroblock, predicted within itself
inline constexpr uint8_t kInterSpatial = 0x10;    // mapped macroblocks, predicted within themselves
inline constexpr uint8_t kInterTemporal = 0x20;   // mapped macroblocks, predicted from the reference
inline constexpr uint8_t kNoPicture = 0x80;

// Byte 1: the quality index in the low five bits; the other bits are zero.
inline constexpr uint8_t kQualityMask = 0x1F;

inline constexpr size_t kKeyHeaderBytes = 6;     // type, quality, width, height
inline constexpr size_t kInterHeaderBytes = 10;  // the same, then the reference checksum

constexpr bool IsKeyType(uint8_t type) { return type == kKeyPlain || type == kKeyPredicted || type == kKeyMacroblocks; }
constexpr bool IsInterType(uint8_t type) { return type == kInterSpatial || type == kInterTemporal; }

// The quantiser. A sample x of quality q is sent as its level x / step and
// comes back as the middle of the level's bin, so that the error never
// exceeds half a step; step 1 (quality 0) gives every sample back exactly.
constexpr int32_t StepOf(int32_t quality) { return quality + 1; }
constexpr int32_t LevelCountOf(int32_t step) { return 255 / step + 1; }
constexpr int32_t LevelOf(int32_t sample, int32_t step) { return sample / step; }
constexpr uint8_t SampleOf(int32_t level, int32_t step) {
    const int32_t sample = level * step + (step - 1) / 2;
    return static_cast<uint8_t>(sample > 255 ? 255 : sample);
}
constexpr int32_t MaxErrorOf(int32_t quality) { return StepOf(quality) / 2; }

constexpr int32_t ChromaSizeOf(int32_t lumaSize) { return (lumaSize + 1) / 2; }
// Macroblocks a picture is coded in: partial ones at the right and bottom
// edges count (the library converts only whole ones, but a smaller picture
// still has to come back whole).
constexpr int32_t MacroblocksAcross(int32_t width) { return (width + kMacroblockSize - 1) / kMacroblockSize; }
constexpr int32_t MacroblocksDown(int32_t height) { return (height + kMacroblockSize - 1) / kMacroblockSize; }
constexpr size_t MapBytesOf(int32_t width, int32_t height) {
    return (static_cast<size_t>(MacroblocksAcross(width)) * static_cast<size_t>(MacroblocksDown(height)) + 7) / 8;
}
constexpr bool IsPictureSize(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= kMaxWidth && height <= kMaxHeight;
}

// A planar YCbCr 4:2:0 picture somewhere in memory (plane 0 = Y, 1 = Cb,
// 2 = Cr; chroma planes of ChromaSizeOf the luma size).
struct PictureView {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t yStride = 0;
    int32_t uStride = 0;
    int32_t vStride = 0;
    int32_t width = 0;
    int32_t height = 0;

    const uint8_t* Plane(int32_t plane) const { return plane == 0 ? y : plane == 1 ? u : v; }
    int32_t Stride(int32_t plane) const { return plane == 0 ? yStride : plane == 1 ? uStride : vStride; }
    int32_t PlaneWidth(int32_t plane) const { return plane == 0 ? width : ChromaSizeOf(width); }
    int32_t PlaneHeight(int32_t plane) const { return plane == 0 ? height : ChromaSizeOf(height); }
    // Planes present, strides wide enough, size within 352 x 288.
    bool IsValid() const;
};

// A picture in buffers of the largest size (strides 352 and 176), whatever
// its current size.
class PictureBuffer {
public:
    PictureBuffer();

    void SetSize(int32_t width, int32_t height) {
        width_ = width;
        height_ = height;
    }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    uint8_t* Plane(int32_t plane) { return planes_[plane].data(); }
    const uint8_t* Plane(int32_t plane) const { return planes_[plane].data(); }
    static constexpr int32_t Stride(int32_t plane) { return plane == 0 ? kLumaStride : kChromaStride; }
    PictureView View() const;
    // Takes the size and the samples inside it.
    void CopyFrom(const PictureView& picture);

private:
    std::vector<uint8_t> planes_[kPlanes];
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// A rectangle of one plane.
struct Region {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    size_t Samples() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

Region PlaneRegion(int32_t plane, int32_t width, int32_t height);
// The part of the plane that macroblock (column, row) of a width x height
// picture covers; cut short at the picture's edge.
Region MacroblockRegion(int32_t plane, int32_t width, int32_t height, int32_t column, int32_t row);

enum class Prediction { None, Spatial, Temporal };

// The level a sample is predicted to have. Spatial prediction looks only
// at levels already coded inside the region (left, above, above-left) with
// the median edge predictor; temporal prediction takes the level of the
// reference sample at the same place, at this frame's step.
inline int32_t PredictLevel(Prediction prediction, const uint8_t* levels, int32_t levelStride, const Region& region,
                            int32_t x, int32_t y, const uint8_t* reference, int32_t referenceStride, int32_t step) {
    switch (prediction) {
        case Prediction::None: return 0;
        case Prediction::Temporal: return LevelOf(reference[y * referenceStride + x], step);
        case Prediction::Spatial: break;
    }
    const bool top = y == region.y;
    const bool left = x == region.x;
    if (top && left) return 0;
    if (top) return levels[y * levelStride + x - 1];
    if (left) return levels[(y - 1) * levelStride + x];
    const int32_t a = levels[y * levelStride + x - 1];
    const int32_t b = levels[(y - 1) * levelStride + x];
    const int32_t c = levels[(y - 1) * levelStride + x - 1];
    const int32_t low = a < b ? a : b;
    const int32_t high = a < b ? b : a;
    if (c >= high) return low;
    if (c <= low) return high;
    return a + b - c;
}

// CRC-32 (zlib's) of the samples inside the picture: Y rows, then Cb rows,
// then Cr rows. Inter frames carry the one of the picture they apply to.
uint32_t ChecksumOf(const PictureView& picture);

inline void PutLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}
inline uint32_t GetLe16(const uint8_t* at) { return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8; }
inline uint32_t GetLe32(const uint8_t* at) { return GetLe16(at) | GetLe16(at + 2) << 16; }

}  // namespace zoduva_undr
