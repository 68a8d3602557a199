/*
 * Implements the out-of-line helpers of the format header: validating a picture view, allocating
 * full-size plane buffers, copying a view into one, clipping plane and macroblock rectangles, and
 * a CRC-32 over a picture's samples. PictureBuffer's planes always have the largest size, so
 * CopyFrom only records the size and copies the rows inside it.
 */
#include "undr_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zoduva_undr {

bool PictureView::IsValid() const {
    if (y == nullptr || u == nullptr || v == nullptr || !IsPictureSize(width, height)) return false;
    // Chroma strides are checked against the rounded-up chroma width: a width of 351 needs chroma
    // strides of at least 176.
    return yStride >= width && uStride >= ChromaSizeOf(width) && vStride >= ChromaSizeOf(width);
}

PictureBuffer::PictureBuffer() {
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        const int32_t rows = plane == 0 ? kMaxHeight : ChromaSizeOf(kMaxHeight);
        // Luma gets 352 x 288 samples and chroma 176 x 144, zero-filled, so any valid picture fits
        // without reallocating.
        planes_[plane].assign(static_cast<size_t>(Stride(plane)) * static_cast<size_t>(rows), 0);
    }
}

PictureView PictureBuffer::View() const {
    PictureView view;
    view.y = Plane(0);
    view.u = Plane(1);
    view.v = Plane(2);
    view.yStride = Stride(0);
    view.uStride = Stride(1);
    view.vStride = Stride(2);
    view.width = width_;
    view.height = height_;
    return view;
}

void PictureBuffer::CopyFrom(const PictureView& picture) {
    // The view must be within 352 x 288, since rows are copied into the fixed-size planes at their
    // fixed strides.
    SetSize(picture.width, picture.height);
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        for (int32_t row = 0; row < picture.PlaneHeight(plane); ++row) {
            std::memcpy(Plane(plane) + row * Stride(plane), picture.Plane(plane) + static_cast<ptrdiff_t>(row) * picture.Stride(plane),
                        static_cast<size_t>(picture.PlaneWidth(plane)));
        }
    }
}

Region PlaneRegion(int32_t plane, int32_t width, int32_t height) {
    return plane == 0 ? Region{0, 0, width, height} : Region{0, 0, ChromaSizeOf(width), ChromaSizeOf(height)};
}

Region MacroblockRegion(int32_t plane, int32_t width, int32_t height, int32_t column, int32_t row) {
    const int32_t side = plane == 0 ? kMacroblockSize : kMacroblockSize / 2;
    const Region whole = PlaneRegion(plane, width, height);
    Region region;
    region.x = side * column;
    region.y = side * row;
    // Edge macroblocks are cut short: with width 100, luma column 6 starts at 96 and is 4 wide;
    // its chroma part starts at 48 and is 2 wide.
    region.width = std::min(side, whole.width - region.x);
    region.height = std::min(side, whole.height - region.y);
    return region;
}

uint32_t ChecksumOf(const PictureView& picture) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        for (int32_t row = 0; row < picture.PlaneHeight(plane); ++row) {
            // Only the samples inside the picture are fed, never stride padding, so a buffer and a
            // view of the same samples give the same checksum.
            crc = crc32(crc, picture.Plane(plane) + static_cast<ptrdiff_t>(row) * picture.Stride(plane),
                        static_cast<uInt>(picture.PlaneWidth(plane)));
        }
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace zoduva_undr
