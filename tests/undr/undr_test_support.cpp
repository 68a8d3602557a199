/*
 * Helpers that build test pictures, view them, and derive the exact output expected from the host.
 * Scene draws fixed gradients with a noise block that moves with t, and Noise fills a picture at
 * random; ViewOf and ToPicture move between a Picture and a PictureView. ChangedMacroblocks
 * decides which macroblocks differ between two pictures, and Converted runs the reference
 * conversion over only those. SplitLayers reads a layered frame's length-prefixed layers, and
 * DescribeUndr opens a host stream for the format.
 */
#include "undr_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace zoduva_undr_test {
namespace {

// ViewOf and ToPicture assume every Picture stores its planes with these fixed strides.
constexpr int32_t kLumaStride = Picture::kLumaStride;
constexpr int32_t kChromaStride = Picture::kChromaStride;
using zoduva::kMacroblockSize;

}  // namespace

PictureView ViewOf(const Picture& picture) {
    PictureView view;
    view.y = picture.y.data();
    view.u = picture.u.data();
    view.v = picture.v.data();
    view.yStride = kLumaStride;
    view.uStride = kChromaStride;
    view.vStride = kChromaStride;
    view.width = picture.width;
    view.height = picture.height;
    return view;
}

// Copies only each row's visible width into the Picture's fixed-stride planes; the view may use
// any stride.
Picture ToPicture(const PictureView& view) {
    Picture picture(view.width, view.height);
    std::vector<uint8_t>* planes[3] = {&picture.y, &picture.u, &picture.v};
    for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t stride = plane == 0 ? kLumaStride : kChromaStride;
        for (int32_t row = 0; row < view.PlaneHeight(plane); ++row) {
            std::copy_n(view.Plane(plane) + static_cast<ptrdiff_t>(row) * view.Stride(plane), view.PlaneWidth(plane),
                        planes[plane]->begin() + row * stride);
        }
    }
    return picture;
}

Picture Scene(int32_t width, int32_t height, int32_t t) {
    Picture picture(width, height);
    for (int32_t y = 0; y < height; ++y) {
        // Luma gradient (2x + y) wrapped into a byte, the same for every t.
        for (int32_t x = 0; x < width; ++x) picture.y[kLumaStride * y + x] = static_cast<uint8_t>((2 * x + y) & 0xFF);
    }
    for (int32_t y = 0; y < (height + 1) / 2; ++y) {
        for (int32_t x = 0; x < (width + 1) / 2; ++x) {
            picture.u[kChromaStride * y + x] = static_cast<uint8_t>(64 + (3 * x + y) % 128);
            picture.v[kChromaStride * y + x] = static_cast<uint8_t>(200 - (x + 2 * y) % 128);
        }
    }
    // The block is at most 20 x 12, at most half the picture and at least 1: a 16 x 16 picture
    // gets an 8 x 8 block.
    const int32_t blockWidth = std::min(20, std::max(1, width / 2));
    const int32_t blockHeight = std::min(12, std::max(1, height / 2));
    // The position steps by 7 across and 5 down per frame, wrapped so the block stays inside:
    // width 40 with a 20-wide block gives 21 positions, and t = 3 lands on 21 % 21 = 0.
    const int32_t left = (7 * t) % (width - blockWidth + 1);
    const int32_t top = (5 * t) % (height - blockHeight + 1);
    // Reseeded on each call, so the block's samples are the same in every frame and only its
    // position changes.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int32_t y = top; y < top + blockHeight; ++y) {
        for (int32_t x = left; x < left + blockWidth; ++x) picture.y[kLumaStride * y + x] = static_cast<uint8_t>(sample(random));
    }
    // Chroma samples covering the block at half resolution, from top / 2 down to the half-row of
    // its last luma row.
    for (int32_t y = top / 2; y <= (top + blockHeight - 1) / 2; ++y) {
        for (int32_t x = left / 2; x <= (left + blockWidth - 1) / 2; ++x) {
            picture.u[kChromaStride * y + x] = static_cast<uint8_t>(sample(random));
            picture.v[kChromaStride * y + x] = static_cast<uint8_t>(sample(random));
        }
    }
    return picture;
}

Picture Noise(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    return Picture::Random(width, height, random);
}

int32_t MaxDifference(const PictureView& a, const PictureView& b) {
    int32_t largest = 0;
    for (int32_t plane = 0; plane < 3; ++plane) {
        for (int32_t row = 0; row < a.PlaneHeight(plane); ++row) {
            for (int32_t column = 0; column < a.PlaneWidth(plane); ++column) {
                const int32_t d = std::abs(a.Plane(plane)[row * a.Stride(plane) + column] -
                                           b.Plane(plane)[row * b.Stride(plane) + column]);
                largest = std::max(largest, d);
            }
        }
    }
    return largest;
}

// width / kMacroblockSize rounds down, so a partial macroblock at the right or bottom edge gets no
// entry and its samples are never compared.
std::vector<uint8_t> ChangedMacroblocks(const PictureView* before, const PictureView& after) {
    const int32_t across = after.width / kMacroblockSize;
    const int32_t down = after.height / kMacroblockSize;
    std::vector<uint8_t> map(static_cast<size_t>(across * down), before == nullptr ? 1 : 0);
    if (before == nullptr) return map;
    for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t side = plane == 0 ? kMacroblockSize : kMacroblockSize / 2;
        for (int32_t row = 0; row < side * down; ++row) {
            for (int32_t column = 0; column < side * across; ++column) {
                if (before->Plane(plane)[row * before->Stride(plane) + column] !=
                    after.Plane(plane)[row * after.Stride(plane) + column]) {
                    // Dividing the sample's row and column by the plane's macroblock side finds
                    // its macroblock; chroma uses half the side.
                    map[static_cast<size_t>((row / side) * across + column / side)] = 1;
                }
            }
        }
    }
    return map;
}

std::vector<std::vector<uint8_t>> SplitLayers(const std::vector<uint8_t>& frame) {
    std::vector<std::vector<uint8_t>> layers;
    // Byte 0 from 3 to 14 gives byte 0 minus 2 layers, one to twelve; anything else is not a
    // layered frame and yields no layers.
    if (frame.empty() || frame[0] < 3 || frame[0] > 14) return {};
    size_t at = 1;
    for (int i = 0; i < frame[0] - 2; ++i) {
        // at never exceeds frame.size(), so this subtraction cannot wrap.
        if (frame.size() - at < 2) return {};
        const size_t length = frame[at] | static_cast<size_t>(frame[at + 1]) << 8;
        at += 2;
        // A zero length repeats the previous layer, which is invalid for the first one.
        if (length == 0) {
            if (layers.empty()) return {};
            layers.push_back(layers.back());
            continue;
        }
        if (frame.size() - at < length) return {};
        layers.emplace_back(frame.begin() + static_cast<ptrdiff_t>(at), frame.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
    }
    // Bytes left after the last layer also make the frame invalid.
    return at == frame.size() ? layers : std::vector<std::vector<uint8_t>>{};
}

void DescribeUndr(zoduva_test::HostStream& stream, int32_t width, int32_t height, int32_t scale) {
    // 24 bits per pixel, matching the Rgb24 output that Converted produces.
    stream.Describe(width, height, scale, 24, ZODUVA_FOURCC_UNDR);
}

std::vector<uint8_t> Converted(std::vector<uint8_t> out, int32_t scale, const PictureView& picture,
                               const std::vector<uint8_t>& map) {
    // out is a copy, so only bytes in macroblocks the map marks change; the rest keep whatever the
    // caller passed, usually kSentinel or the current pixels.
    zoduva_test::ReferenceConvert(zoduva_test::OutputFormat::Rgb24, scale == 2, false, ToPicture(picture), map, out);
    return out;
}

}  // namespace zoduva_undr_test
