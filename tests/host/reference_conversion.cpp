#include "reference_conversion.h"

#include <algorithm>
#include <cstring>

namespace zoduva_test {

Picture::Picture(int32_t w, int32_t h) : width(w), height(h), y(352 * 288, 128), u(176 * 144, 128), v(176 * 144, 128) {}

Picture Picture::Random(int32_t w, int32_t h, std::mt19937& random) {
    Picture picture(w, h);
    std::uniform_int_distribution<int> sample(0, 255);
    for (auto* plane : {&picture.y, &picture.u, &picture.v}) {
        for (auto& s : *plane) s = static_cast<uint8_t>(sample(random));
    }
    return picture;
}

void Picture::ShowIn(ScriptedControl& control, int set) const {
    std::memcpy(control.y[set], y.data(), y.size());
    std::memcpy(control.u[set], u.data(), u.size());
    std::memcpy(control.v[set], v.data(), v.size());
}

namespace {

int Clip(int value) { return std::clamp(value, 0, 255); }

int ClampedComponent(int sum) { return Clip(static_cast<int>(static_cast<double>(sum - 128) + 0.5) + 128); }

int Term(double coefficient, int chroma) { return static_cast<int>(coefficient * (chroma - 128)); }

}  // namespace

ReferenceRgb ReferenceColourOf(int y, int u, int v) {
    return ReferenceRgb{static_cast<uint8_t>(ClampedComponent(y + Term(1.402, v))),
                        static_cast<uint8_t>(ClampedComponent(y + Term(-0.34414, u) + Term(-0.71414, v))),
                        static_cast<uint8_t>(ClampedComponent(y + Term(1.772, u)))};
}

void ReferenceConvert(OutputFormat format, bool zoom, bool topDown, const Picture& picture,
                      const std::vector<uint8_t>& changeMap, std::vector<uint8_t>& out) {
    (void)format;
    (void)topDown;
    const int32_t columns = picture.width / 16;
    const int32_t rows = picture.height / 16;
    const int32_t bytesPerPixel = 3;
    const int32_t scale = zoom ? 2 : 1;
    const size_t outRowBytes = static_cast<size_t>(picture.width) * bytesPerPixel * scale;
    for (int32_t p = 0; p < rows; ++p) {
        for (int32_t q = 0; q < columns; ++q) {
            const size_t index = static_cast<size_t>(p * columns + q);
            if (index >= changeMap.size() || changeMap[index] == 0) continue;
            for (int32_t py = 16 * p; py < 16 * p + 16; ++py) {
                for (int32_t px = 16 * q; px < 16 * q + 16; ++px) {
                    const ReferenceRgb c = ReferenceColourOf(picture.Y(py, px), picture.U(py / 2, px / 2),
                                                             picture.V(py / 2, px / 2));
                    const uint8_t bytes[3] = {c.blue, c.green, c.red};
                    const size_t row = static_cast<size_t>(py) * scale;
                    for (int32_t copy = 0; copy < scale; ++copy) {
                        const size_t at = row * outRowBytes +
                                          static_cast<size_t>(px * scale + copy) * bytesPerPixel;
                        std::memcpy(&out[at], bytes, 3);
                    }
                }
            }
        }
    }
}

}  // namespace zoduva_test
