// What the UNDR tests share: pictures to encode, views between the test
// host's pictures and the codec's, and the change map a conversion must
// carry, worked out independently of the module.
#pragma once

#include <cstdint>
#include <vector>

#include "library_host.h"
#include "reference_conversion.h"
#include "undr_decoder.h"
#include "undr_encoder.h"
#include "undr_format.h"

namespace zoduva_undr_test {

using zoduva_test::Picture;
using zoduva_undr::PictureBuffer;
using zoduva_undr::PictureView;

PictureView ViewOf(const Picture& picture);
Picture ToPicture(const PictureView& picture);

// A smooth background (gradients, which prediction turns into runs of
// zeros) with a block of noise that moves with t: frames differ in a few
// macroblocks, and the largest pictures still fit a frame at quality 0.
Picture Scene(int32_t width, int32_t height, int32_t t);

// Noise in every sample: nothing compresses it.
Picture Noise(int32_t width, int32_t height, uint32_t seed);

// The largest difference between two pictures of one size, over every
// sample inside them (partial macroblocks included).
int32_t MaxDifference(const PictureView& a, const PictureView& b);

// One byte a whole macroblock, raster order: 1 where any Y, Cb or Cr sample
// differs between before and after; all 1 without a picture before.
std::vector<uint8_t> ChangedMacroblocks(const PictureView* before, const PictureView& after);

// The layers of a layer directory, each as the bytes the codec receives
// (a zero length repeats the layer before). Empty for a malformed one.
std::vector<std::vector<uint8_t>> SplitLayers(const std::vector<uint8_t>& frame);

// The real module through the real library: stage/lib.
class UndrHost : public zoduva_test::HostTest {
protected:
    UndrHost() { stage_ = "lib"; }
};

// What a host's buffer holds between frames in these tests, so that a byte
// the library was not meant to write shows.
inline constexpr uint8_t kSentinel = 0x3C;

// A 24-bit "UNDR" stream of width x height, output at scale 1 or 2.
void DescribeUndr(zoduva_test::HostStream& stream, int32_t width, int32_t height, int32_t scale = 1);

// out after a 24-bit conversion of the macroblocks marked in map.
std::vector<uint8_t> Converted(std::vector<uint8_t> out, int32_t scale, const PictureView& picture,
                               const std::vector<uint8_t>& map);

}  // namespace zoduva_undr_test
