// Decodes UNDR frames into the picture a stream shows, independently of
// the library's records: the codec module wraps it, and tests and tools can
// use it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "undr_format.h"

namespace zoduva_undr {

// Decode results. Negative values stay clear of the library's own statuses
// (-1, -4, -7), so that a host can tell who refused a frame.
inline constexpr int16_t kDecoded = 0;
inline constexpr int16_t kNoPictureDecoded = zoduva::kResultNoPicture;
inline constexpr int16_t kErrorMalformed = -2;   // too short for its header or map, unknown type, reserved bits
inline constexpr int16_t kErrorSize = -3;        // width or height 0 or beyond 352 x 288
inline constexpr int16_t kErrorReference = -5;   // inter frame without the picture it was coded against
inline constexpr int16_t kErrorPayload = -6;     // payload does not inflate to exactly the bytes the header implies
inline constexpr int16_t kErrorLevel = -8;       // a sample level beyond the quantiser's range

class Decoder {
public:
    Decoder();

    // Decodes the bytes of one frame. Returns kDecoded with Picture() the
    // new picture, kNoPictureDecoded for a frame without a picture, or a
    // negative error; neither of the last two changes Picture(). Never
    // reads outside [frame, frame + bytes).
    int16_t Decode(const uint8_t* frame, size_t bytes);

    bool HasPicture() const { return hasPicture_; }
    // The last decoded picture: what the next inter frame applies to.
    const PictureBuffer& Picture() const { return picture_; }

private:
    bool Restore(const uint8_t*& residual, int32_t plane, const Region& region, Prediction prediction, int32_t step);

    PictureBuffer picture_;
    PictureBuffer work_;
    PictureBuffer levels_;
    std::vector<uint8_t> residuals_;
    uint32_t checksum_ = 0;
    bool hasPicture_ = false;
};

}  // namespace zoduva_undr
