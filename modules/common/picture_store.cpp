#include "picture_store.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zoduva_module {
namespace {

using zoduva::kMacroblockSize;
using zoduva::kMaxMbColumns;

// Whether n bytes (8 or 16) differ, by word compares rather than a call.
inline bool BytesDiffer(const uint8_t* a, const uint8_t* b, int32_t n) {
    uint64_t x[2] = {}, y[2] = {};
    std::memcpy(x, a, static_cast<size_t>(n));
    std::memcpy(y, b, static_cast<size_t>(n));
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) != 0;
}

// One row of a plane in one pass: each macroblock's part (blockBytes wide)
// compared with the row held, unless already known changed, then the row
// copied over it.
void CompareAndCopyRow(const uint8_t* from, uint8_t* to, int32_t rowBytes, int32_t blockBytes, int32_t columns,
                       bool* changed) {
    for (int32_t q = 0; q < columns; ++q) {
        if (!changed[q] && BytesDiffer(from + blockBytes * q, to + blockBytes * q, blockBytes)) changed[q] = true;
    }
    std::memcpy(to, from, static_cast<size_t>(rowBytes));
}

// The rows of a picture no row table entry may point past: zeros, wide
// enough for any row of the largest picture.
const uint8_t kZeroRow[kMaxWidth] = {};

inline uint64_t Load8(const uint8_t* at) {
    uint64_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// The luma rows of one macroblock in the two pictures, ORed bit by bit:
// zero when they are the same. In one vector register where the target has
// one (every x86-64); in two words elsewhere.
#if defined(__SSE2__)
struct LumaDifferences {
    __m128i bits = _mm_setzero_si128();
    void Add(const uint8_t* a, const uint8_t* b) {
        bits = _mm_or_si128(bits, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    }
    bool Any() const { return _mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) != 0xFFFF; }
};
#else
struct LumaDifferences {
    uint64_t bits = 0;
    void Add(const uint8_t* a, const uint8_t* b) { bits |= (Load8(a) ^ Load8(b)) | (Load8(a + 8) ^ Load8(b + 8)); }
    bool Any() const { return bits != 0; }
};
#endif

inline const uint8_t* RowOf(const uint8_t* plane, int32_t stride, int32_t row) {
    return plane + static_cast<std::ptrdiff_t>(stride) * row;
}

// The first count macroblocks of macroblock row p: the differences of the
// two pictures ORed over each macroblock's rows in a register, tested after
// the first row and at the end of the luma (the chroma only when the luma
// is the same): an unchanged macroblock is read once, a changed one mostly
// no further than its first row.
void MarkMacroblockRow(const PlaneView& before, const PlaneView& after, int32_t p, int32_t count, uint8_t* map) {
    constexpr int32_t kChromaSize = kMacroblockSize / 2;
    const uint8_t* ya[kMacroblockSize];
    const uint8_t* yb[kMacroblockSize];
    for (int32_t r = 0; r < kMacroblockSize; ++r) {
        ya[r] = RowOf(after.y, after.yStride, kMacroblockSize * p + r);
        yb[r] = RowOf(before.y, before.yStride, kMacroblockSize * p + r);
    }
    const uint8_t* ua[kChromaSize];
    const uint8_t* ub[kChromaSize];
    const uint8_t* va[kChromaSize];
    const uint8_t* vb[kChromaSize];
    for (int32_t r = 0; r < kChromaSize; ++r) {
        ua[r] = RowOf(after.u, after.uStride, kChromaSize * p + r);
        ub[r] = RowOf(before.u, before.uStride, kChromaSize * p + r);
        va[r] = RowOf(after.v, after.vStride, kChromaSize * p + r);
        vb[r] = RowOf(before.v, before.vStride, kChromaSize * p + r);
    }
    for (int32_t q = 0; q < count; ++q) {
        const int32_t x = kMacroblockSize * q;
        // A changed macroblock usually differs in its first row already.
        LumaDifferences luma;
        luma.Add(ya[0] + x, yb[0] + x);
        if (!luma.Any()) {
            for (int32_t r = 1; r < kMacroblockSize; ++r) luma.Add(ya[r] + x, yb[r] + x);
        }
        if (luma.Any()) {
            map[q] = 1;
            continue;
        }
        const int32_t c = kChromaSize * q;
        uint64_t chroma = 0;
        for (int32_t r = 0; r < kChromaSize; ++r) {
            chroma |= (Load8(ua[r] + c) ^ Load8(ub[r] + c)) | (Load8(va[r] + c) ^ Load8(vb[r] + c));
        }
        map[q] = chroma != 0 ? 1 : 0;
    }
}

}  // namespace

int32_t MacroblocksOf(int32_t width, int32_t height) {
    const int32_t columns = width / kMacroblockSize;
    const int32_t rows = height / kMacroblockSize;
    return columns > 0 && rows > 0 ? columns * rows : 0;
}

void MarkChangedMacroblocks(const PlaneView* before, const PlaneView& after, uint8_t* map, int32_t mapLength) {
    if (map == nullptr) return;
    const bool everything = before == nullptr || before->width != after.width || before->height != after.height;
    // The map is indexed by the picture's own macroblock columns (the
    // geometry the library converts with) and never written past its length.
    const int32_t columns = std::min(after.width / kMacroblockSize, kMaxMbColumns);
    const int32_t rows = after.height / kMacroblockSize;
    for (int32_t p = 0; p < rows; ++p) {
        const int32_t first = p * columns;
        if (first >= mapLength) return;
        const int32_t count = std::min(columns, mapLength - first);
        if (everything) {
            std::memset(map + first, 1, static_cast<size_t>(count));
        } else {
            MarkMacroblockRow(*before, after, p, count, map + first);
        }
    }
}

void PointRowsAt(const PlaneView& picture, CodecContext& context) {
    PlaneSet* set = context.PlaneSetA;
    if (set == nullptr || set->YRows == nullptr || set->URows == nullptr || set->VRows == nullptr) return;
    const int32_t chromaHeight = (picture.height + 1) / 2;
    auto row = [](const uint8_t* plane, int32_t stride, int32_t r) {
        return const_cast<uint8_t*>(plane + static_cast<std::ptrdiff_t>(stride) * r);
    };
    uint8_t* zeros = const_cast<uint8_t*>(kZeroRow);
    for (int32_t r = 0; r < ZODUVA_Y_ROWS; ++r) set->YRows[r] = r < picture.height ? row(picture.y, picture.yStride, r) : zeros;
    for (int32_t r = 0; r < ZODUVA_CHROMA_ROWS; ++r) {
        set->URows[r] = r < chromaHeight ? row(picture.u, picture.uStride, r) : zeros;
        set->VRows[r] = r < chromaHeight ? row(picture.v, picture.vStride, r) : zeros;
    }
}

void PictureStore::Reset(const CodecContext& context) {
    mapLength_ = MacroblocksOf(context.Width, context.Height);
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
    const int32_t columns = picture.width / kMacroblockSize;
    const int32_t rows = picture.height / kMacroblockSize;
    const int32_t chromaWidth = (picture.width + 1) / 2;
    const int32_t chromaHeight = (picture.height + 1) / 2;
    auto lumaRow = [&](int32_t r) { return picture.y + static_cast<std::ptrdiff_t>(r) * picture.yStride; };
    auto uRow = [&](int32_t r) { return picture.u + static_cast<std::ptrdiff_t>(r) * picture.uStride; };
    auto vRow = [&](int32_t r) { return picture.v + static_cast<std::ptrdiff_t>(r) * picture.vStride; };
    // Macroblock row by macroblock row: each sample is read once, compared
    // with the picture held and copied over it in the same pass.
    for (int32_t p = 0; p < rows; ++p) {
        bool changed[kMaxMbColumns];
        std::fill(changed, changed + columns, everything);
        for (int32_t r = kMacroblockSize * p; r < kMacroblockSize * (p + 1); ++r) {
            CompareAndCopyRow(lumaRow(r), y_ + r * kLumaStride, picture.width, kMacroblockSize, columns, changed);
        }
        for (int32_t r = kMacroblockSize / 2 * p; r < kMacroblockSize / 2 * (p + 1); ++r) {
            CompareAndCopyRow(uRow(r), u_ + r * kChromaStride, chromaWidth, kMacroblockSize / 2, columns, changed);
            CompareAndCopyRow(vRow(r), v_ + r * kChromaStride, chromaWidth, kMacroblockSize / 2, columns, changed);
        }
        for (int32_t q = 0; q < columns && context.ChangeMap != nullptr; ++q) {
            const int32_t index = p * columns + q;
            if (index >= mapLength_) break;
            context.ChangeMap[index] = changed[q] ? 1 : 0;
        }
    }
    // What no whole macroblock covers: the rows below the last one.
    for (int32_t r = kMacroblockSize * rows; r < picture.height; ++r) {
        std::memcpy(y_ + r * kLumaStride, lumaRow(r), static_cast<size_t>(picture.width));
    }
    for (int32_t r = kMacroblockSize / 2 * rows; r < chromaHeight; ++r) {
        std::memcpy(u_ + r * kChromaStride, uRow(r), static_cast<size_t>(chromaWidth));
        std::memcpy(v_ + r * kChromaStride, vRow(r), static_cast<size_t>(chromaWidth));
    }
    width_ = picture.width;
    height_ = picture.height;
    hasPicture_ = true;
    context.Width = static_cast<int16_t>(width_);
    context.Height = static_cast<int16_t>(height_);
    PointRows(context);
    return true;
}

void MarkNothingChanged(CodecContext& context, int32_t mapLength) {
    if (context.ChangeMap != nullptr && mapLength > 0) std::memset(context.ChangeMap, 0, static_cast<size_t>(mapLength));
}

void PictureStore::MarkNothingChanged(CodecContext& context) const { zoduva_module::MarkNothingChanged(context, mapLength_); }

PlaneView PictureStore::View() const {
    return PlaneView{y_, u_, v_, kLumaStride, kChromaStride, kChromaStride, width_, height_};
}

}  // namespace zoduva_module
