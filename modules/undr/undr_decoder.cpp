/*
 * Decodes one frame into the picture the decoder holds. Decode checks the header (type, quality
 * bits, size); for an inter frame it also checks the held picture's size, the macroblock bit map
 * and the checksum of the held picture. It then totals the samples the coded macroblocks carry and
 * inflates exactly that many residual bytes. Restore turns the residuals into levels and samples
 * in work_, and only a final swap makes work_ the held picture. A frame refused at any step leaves
 * picture_, checksum_ and hasPicture_ as they were.
 */
#include "undr_decoder.h"

#include <zlib.h>

#include <utility>

namespace zoduva_undr {
namespace {

// Bytes in a whole picture of the largest size: every Y sample plus both chroma planes, so
// residuals_ can hold the residuals of any whole picture.
constexpr size_t kLargestPayload = static_cast<size_t>(kMaxWidth) * kMaxHeight +
                                   2 * static_cast<size_t>(ChromaSizeOf(kMaxWidth)) * ChromaSizeOf(kMaxHeight);

// Inflates a zlib stream that must fill out exactly and use every input
// byte: a payload that is short, long, trailed by other bytes or corrupt
// (zlib's Adler-32 covers the data) is refused.
bool InflateExactly(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = in;
    stream.avail_in = static_cast<uInt>(inBytes);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(outBytes);
    const int status = inflate(&stream, Z_FINISH);
    // Z_STREAM_END alone would accept a payload with trailing bytes or one that fills too little
    // of the output; requiring both counters at zero makes the sizes exact.
    const bool exact = status == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
    // Runs on success and failure alike once inflateInit has succeeded, so zlib's state is freed
    // on every path.
    inflateEnd(&stream);
    return exact;
}

// Bit index % 8 of byte index / 8, least significant bit first: macroblock 10 is bit 2 of byte 1.
bool MapBit(const uint8_t* map, int32_t index) { return ((map[index / 8] >> (index % 8)) & 1) != 0; }

}  // namespace

// The residual buffer is allocated once, at the largest payload, and reused by every frame.
Decoder::Decoder() : residuals_(kLargestPayload) {}

bool Decoder::Restore(const uint8_t*& residual, int32_t plane, const Region& region, Prediction prediction,
                      int32_t step) {
    const int32_t levelCount = LevelCountOf(step);
    const int32_t stride = PictureBuffer::Stride(plane);
    uint8_t* levels = levels_.Plane(plane);
    uint8_t* samples = work_.Plane(plane);
    const uint8_t* reference = picture_.Plane(plane);
    for (int32_t y = region.y; y < region.y + region.height; ++y) {
        for (int32_t x = region.x; x < region.x + region.width; ++x) {
            const int32_t predicted = PredictLevel(prediction, levels, stride, region, x, y, reference, stride, step);
            // The residual is added to the prediction modulo 256, so predicted 250 plus residual
            // 10 gives level 4. The residual pointer is shared across calls and advances one byte
            // per sample, so regions must be restored in the same order the first pass counted
            // them.
            const int32_t level = (predicted + *residual++) & 0xFF;
            // A level outside 0 to levelCount - 1 refuses the frame. The samples already written
            // stay in work_, and levels_ keeps the levels already written.
            if (level >= levelCount) return false;
            levels[y * stride + x] = static_cast<uint8_t>(level);
            samples[y * stride + x] = SampleOf(level, step);
        }
    }
    return true;
}

int16_t Decoder::Decode(const uint8_t* frame, size_t bytes) {
    if (frame == nullptr || bytes < 1 || bytes > kMaxDecodableFrameBytes) return kErrorMalformed;
    const uint8_t type = frame[0];
    // A no-picture frame changes nothing and brings no picture.
    if (type == kNoPicture) return kNoPictureDecoded;
    const bool key = IsKeyType(type);
    if (!key && !IsInterType(type)) return kErrorMalformed;
    const size_t headerBytes = key ? kKeyHeaderBytes : kInterHeaderBytes;
    // Quality bits outside kQualityMask make the frame malformed.
    if (bytes < headerBytes || (frame[1] & ~kQualityMask) != 0) return kErrorMalformed;
    const int32_t step = StepOf(frame[1] & kQualityMask);
    const auto width = static_cast<int32_t>(GetLe16(frame + 2));
    const auto height = static_cast<int32_t>(GetLe16(frame + 4));
    if (!IsPictureSize(width, height)) return kErrorSize;

    const int32_t across = MacroblocksAcross(width);
    const int32_t macroblocks = across * MacroblocksDown(height);
    const uint8_t* map = nullptr;
    size_t payloadStart = headerBytes;
    if (!key) {
        // An inter frame needs a held picture of exactly its size.
        if (!hasPicture_ || picture_.Width() != width || picture_.Height() != height) return kErrorReference;
        const size_t mapBytes = MapBytesOf(width, height);
        if (bytes - headerBytes < mapBytes) return kErrorMalformed;
        map = frame + headerBytes;
        // The unused high bits of the map's last byte must be clear. With 99 macroblocks, 99 % 8
        // is 3, so bits 3 to 7 of the last byte must be zero.
        if (macroblocks % 8 != 0 && (map[mapBytes - 1] >> (macroblocks % 8)) != 0) return kErrorMalformed;
        // A picture other than the one the frame was coded against (another
        // layer's, or one that missed a frame) would silently go wrong.
        if (GetLe32(frame + kKeyHeaderBytes) != checksum_) return kErrorReference;
        // The residual payload starts right after the map.
        payloadStart += mapBytes;
    }

    // Planes are coded whole, or macroblock by macroblock (Y, Cb, Cr each).
    const bool wholePlanes = type == kKeyPlain || type == kKeyPredicted;
    size_t expected = 0;
    // The first pass only counts samples, so inflation can demand an exact size before any sample
    // is written.
    for (int32_t index = 0; index < macroblocks; ++index) {
        if (map != nullptr && !MapBit(map, index)) continue;
        for (int32_t plane = 0; plane < kPlanes; ++plane) {
            expected += MacroblockRegion(plane, width, height, index % across, index / across).Samples();
        }
    }
    if (!InflateExactly(frame + payloadStart, bytes - payloadStart, residuals_.data(), expected)) {
        return kErrorPayload;
    }

    // A key frame starts from buffers set to its size. An inter frame starts from a copy of the
    // held picture, so macroblocks left out of the map keep their samples.
    if (key) {
        work_.SetSize(width, height);
    } else {
        work_.CopyFrom(picture_.View());
    }
    const uint8_t* residual = residuals_.data();
    if (wholePlanes) {
        // Plain key frames are coded without prediction, and predicted key frames with spatial
        // prediction, a whole plane at a time.
        const Prediction prediction = type == kKeyPlain ? Prediction::None : Prediction::Spatial;
        for (int32_t plane = 0; plane < kPlanes; ++plane) {
            if (!Restore(residual, plane, PlaneRegion(plane, width, height), prediction, step)) return kErrorLevel;
        }
    } else {
        // Per-macroblock frames predict from the held picture's levels when temporal, otherwise
        // from neighbouring levels.
        const Prediction prediction = type == kInterTemporal ? Prediction::Temporal : Prediction::Spatial;
        for (int32_t index = 0; index < macroblocks; ++index) {
            if (map != nullptr && !MapBit(map, index)) continue;
            for (int32_t plane = 0; plane < kPlanes; ++plane) {
                const Region region = MacroblockRegion(plane, width, height, index % across, index / across);
                if (!Restore(residual, plane, region, prediction, step)) return kErrorLevel;
            }
        }
    }
    // The swap happens only after every region restored, and the checksum is then recomputed for
    // the next inter frame's reference check.
    std::swap(picture_, work_);
    checksum_ = ChecksumOf(picture_.View());
    hasPicture_ = true;
    return kDecoded;
}

}  // namespace zoduva_undr
