#include "picture_store.h"

#include <algorithm>
#include <cstring>

namespace zoduva_module {
namespace {

constexpr int32_t kMacroblock = 16;

bool MacroblockDiffers(const PlaneView& next, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t p,
                       int32_t q) {
    for (int32_t row = 0; row < kMacroblock; ++row) {
        const int32_t r = kMacroblock * p + row;
        if (std::memcmp(next.y + static_cast<std::ptrdiff_t>(r) * next.yStride + kMacroblock * q,
                        y + r * kLumaStride + kMacroblock * q, kMacroblock) != 0) {
            return true;
        }
    }
    for (int32_t row = 0; row < kMacroblock / 2; ++row) {
        const int32_t r = kMacroblock / 2 * p + row;
        const int32_t c = kMacroblock / 2 * q;
        if (std::memcmp(next.u + static_cast<std::ptrdiff_t>(r) * next.uStride + c, u + r * kChromaStride + c, 8) != 0 ||
            std::memcmp(next.v + static_cast<std::ptrdiff_t>(r) * next.vStride + c, v + r * kChromaStride + c, 8) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void PictureStore::Reset(const CodecContext& context) {
    const int32_t columns = context.Width / kMacroblock;
    const int32_t rows = context.Height / kMacroblock;
    mapLength_ = columns > 0 && rows > 0 ? columns * rows : 0;
    hasPicture_ = false;
    width_ = height_ = 0;
}

void PictureStore::PointRows(CodecContext& context) {
    PlaneSet* set = context.PlaneSetA;
    if (set == nullptr || set->YRows == nullptr || set->URows == nullptr || set->VRows == nullptr) return;
    for (int32_t r = 0; r < ZODUVA_Y_ROWS; ++r) set->YRows[r] = y_ + r * kLumaStride;
    for (int32_t r = 0; r < ZODUVA_CHROMA_ROWS; ++r) {
        set->URows[r] = u_ + r * kChromaStride;
        set->VRows[r] = v_ + r * kChromaStride;
    }
}

bool PictureStore::Deliver(const PlaneView& picture, CodecContext& context) {
    if (picture.width < 1 || picture.height < 1 || picture.width > kMaxWidth || picture.height > kMaxHeight) {
        return false;
    }
    const bool everything = !hasPicture_ || picture.width != width_ || picture.height != height_;
    // The map is indexed by the decoded picture's macroblock columns (the
    // geometry the library converts with) and never written past its length.
    const int32_t columns = picture.width / kMacroblock;
    const int32_t rows = picture.height / kMacroblock;
    if (context.ChangeMap != nullptr) {
        for (int32_t p = 0; p < rows; ++p) {
            for (int32_t q = 0; q < columns; ++q) {
                const int32_t index = p * columns + q;
                if (index >= mapLength_) break;
                context.ChangeMap[index] = everything || MacroblockDiffers(picture, y_, u_, v_, p, q) ? 1 : 0;
            }
        }
    }
    for (int32_t r = 0; r < picture.height; ++r) {
        std::memcpy(y_ + r * kLumaStride, picture.y + static_cast<std::ptrdiff_t>(r) * picture.yStride,
                    static_cast<size_t>(picture.width));
    }
    const int32_t chromaWidth = (picture.width + 1) / 2;
    for (int32_t r = 0; r < (picture.height + 1) / 2; ++r) {
        std::memcpy(u_ + r * kChromaStride, picture.u + static_cast<std::ptrdiff_t>(r) * picture.uStride,
                    static_cast<size_t>(chromaWidth));
        std::memcpy(v_ + r * kChromaStride, picture.v + static_cast<std::ptrdiff_t>(r) * picture.vStride,
                    static_cast<size_t>(chromaWidth));
    }
    width_ = picture.width;
    height_ = picture.height;
    hasPicture_ = true;
    context.Width = static_cast<int16_t>(width_);
    context.Height = static_cast<int16_t>(height_);
    PointRows(context);
    return true;
}

void PictureStore::MarkNothingChanged(CodecContext& context) const {
    if (context.ChangeMap != nullptr && mapLength_ > 0) {
        std::memset(context.ChangeMap, 0, static_cast<size_t>(mapLength_));
    }
}

PlaneView PictureStore::View() const {
    return PlaneView{y_, u_, v_, kLumaStride, kChromaStride, kChromaStride, width_, height_};
}

}  // namespace zoduva_module
