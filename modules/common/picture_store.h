// What every real codec module shares: the picture it delivered last, held
// in buffers of the largest size, and the exact change map against it.
//
// The library converts only the macroblocks a module marks, so a module
// marks exactly those whose Y, U or V samples differ from the picture it
// delivered before (all of them for the first picture and after a size
// change), and clears the others: a still background costs nothing.
#pragma once

#include <cstdint>

#include "zoduva/codec_module.h"
#include "zoduva_constants.h"

namespace zoduva_module {

using zoduva::kMaxChromaHeight;
using zoduva::kMaxChromaWidth;
using zoduva::kMaxHeight;
using zoduva::kMaxWidth;
inline constexpr int32_t kLumaStride = kMaxWidth;
inline constexpr int32_t kChromaStride = kMaxChromaWidth;

// One planar 4:2:0 picture somewhere in memory.
struct PlaneView {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t yStride;
    int32_t uStride;
    int32_t vStride;
    int32_t width;
    int32_t height;
};

// The change map between two pictures held elsewhere: nonzero for each
// whole macroblock whose Y, Cb or Cr samples differ (every one when there
// is no picture before, or it has another size), at most mapLength bytes.
// Reads each sample at most once and writes nothing but the map.
void MarkChangedMacroblocks(const PlaneView* before, const PlaneView& after, uint8_t* map, int32_t mapLength);

// Points every row of PlaneSetA at the picture's rows; the rows past the
// picture (all 288 and 144 entries are set) at a row of zeros, so that no
// entry is ever left pointing at memory that went away.
void PointRowsAt(const PlaneView& picture, CodecContext& context);

// Whole macroblocks of a picture of width x height: the map's length.
int32_t MacroblocksOf(int32_t width, int32_t height);

// Clears the map's mapLength bytes: a call that brought no new picture.
void MarkNothingChanged(CodecContext& context, int32_t mapLength);

class PictureStore {
public:
    // Forgets the delivered picture (the next one marks every macroblock)
    // and remembers the ChangeMap's length from the size the stream was
    // opened with: whole macroblocks of the context's Width x Height.
    void Reset(const CodecContext& context);

    // Points every row of PlaneSetA (all 288 and 144 entries, so rows past
    // the picture point at valid memory too) at the store.
    void PointRows(CodecContext& context);

    // Takes a new picture (at most 352 x 288): writes the exact change map
    // against the picture delivered before, copies the samples into the
    // store, sets Width and Height and points the rows. Returns false for
    // a picture the store cannot hold.
    bool Deliver(const PlaneView& picture, CodecContext& context);

    // Marks nothing changed (a call that brought no new picture).
    void MarkNothingChanged(CodecContext& context) const;

    bool HasPicture() const { return hasPicture_; }
    PlaneView View() const;

private:
    uint8_t y_[kMaxHeight * kLumaStride] = {};
    uint8_t u_[kMaxChromaHeight * kChromaStride] = {};
    uint8_t v_[kMaxChromaHeight * kChromaStride] = {};
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t mapLength_ = 0;
    bool hasPicture_ = false;
};

}  // namespace zoduva_module
