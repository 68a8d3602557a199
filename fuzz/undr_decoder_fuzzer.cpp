// Feeds arbitrary frames to the UNDR decoder, alone and after a valid key
// frame (so that inter frames find a reference). Each frame sits in a heap
// block of exactly its size, so AddressSanitizer reports any read outside.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "undr_decoder.h"
#include "undr_encoder.h"

namespace {

// A PictureBuffer's planes hold the largest picture, whatever its size.
constexpr size_t kLumaSamples = static_cast<size_t>(zoduva::kMaxWidth) * zoduva::kMaxHeight;
constexpr size_t kChromaSamples = static_cast<size_t>(zoduva::kMaxChromaWidth) * zoduva::kMaxChromaHeight;

// A 48 x 32 key frame, made once by the encoder.
const std::vector<uint8_t>& KeyFrame() {
    static const std::vector<uint8_t> frame = [] {
        zoduva_undr::PictureBuffer picture;
        picture.SetSize(48, 32);
        for (int32_t plane = 0; plane < 3; ++plane) {
            for (size_t i = 0; i < kLumaSamples && (plane == 0 || i < kChromaSamples); ++i) {
                picture.Plane(plane)[i] = static_cast<uint8_t>(i * 7 + plane * 31);
            }
        }
        zoduva_undr::UndrEncoder encoder;
        std::vector<uint8_t> bytes;
        if (encoder.Encode(picture.View(), 2, bytes) != zoduva_undr::EncodeStatus::Ok) std::abort();
        return bytes;
    }();
    return frame;
}

int16_t DecodeExact(zoduva_undr::Decoder& decoder, const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> frame(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(frame.get(), data, size);
    return decoder.Decode(frame.get(), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zoduva_undr::Decoder fresh;
    DecodeExact(fresh, data, size);

    zoduva_undr::Decoder decoder;
    const auto& key = KeyFrame();
    if (DecodeExact(decoder, key.data(), key.size()) != zoduva_undr::kDecoded) std::abort();
    const int16_t result = DecodeExact(decoder, data, size);
    // A refused frame leaves the picture it had.
    if (result < 0 && !decoder.HasPicture()) std::abort();
    return 0;
}
