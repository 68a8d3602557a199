#include "codec/layer_directory.h"

#include <algorithm>

#include "codec/codec_context.h"

namespace zoduva {
namespace {

// Quality value of a layer from the low 5 bits of its second payload byte.
// Key-frame types (0x00, 0x01, 0x11) read table A: the identity except that
// entry 10 is 19. Inter types (0x10, 0x20) read table B: (i + 30) mod 32.
// Any other type has quality 127.
constexpr uint8_t QualityTableA[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  19, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr uint8_t QualityTableB[32] = {30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                       14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
constexpr uint8_t kUnknownQuality = 127;

constexpr uint32_t kCountByteBias = 2;
constexpr uint32_t kLengthFieldBytes = 2;
// Payload offsets are kept in 16 bits.
constexpr uint32_t kAddressableOffsets = 0x10000;

uint8_t QualityOf(uint8_t type, uint8_t qualityByte) {
    switch (type) {
        case 0x00:
        case 0x01:
        case 0x11: return QualityTableA[qualityByte & 31];
        case 0x10:
        case 0x20: return QualityTableB[qualityByte & 31];
        default: return kUnknownQuality;
    }
}

// The parse's view of the frame: a read position that never leaves it.
class DirectoryReader {
public:
    DirectoryReader(const uint8_t* frame, uint32_t frameBytes) : frame_(frame), bytes_(frameBytes) {}

    // Reads the next length field; false when it would run past the end.
    bool ReadLength(uint32_t& length) {
        if (position_ > bytes_ || bytes_ - position_ < kLengthFieldBytes) return false;
        length = static_cast<uint32_t>(frame_[position_] | frame_[position_ + 1] << 8);
        position_ += kLengthFieldBytes;
        return true;
    }

    // Takes the payload of a nonzero length; false when it runs past the
    // end or starts where a 16-bit offset cannot reach.
    bool TakePayload(uint32_t length, uint32_t& start) {
        if (position_ >= kAddressableOffsets || length > bytes_ - position_) return false;
        start = position_;
        position_ += length;
        return true;
    }

    uint8_t At(uint32_t offset) const { return frame_[offset]; }

private:
    const uint8_t* frame_;
    uint32_t bytes_;
    uint32_t position_ = 1;  // after the count byte
};

// Entry index of the layer table from the payload at start (length bytes,
// at least one). A one-byte payload has no quality byte: it reads as 0.
void DescribeLayer(CodecContext& context, int index, const DirectoryReader& reader, uint32_t start, uint32_t length) {
    const uint8_t type = reader.At(start);
    const uint8_t qualityByte = length > 1 ? reader.At(start + 1) : uint8_t{0};
    context.LayerSizes[index] = static_cast<int16_t>(length);
    context.LayerOffsets[index] = static_cast<uint16_t>(start);
    context.LayerTypes[index] = type;
    context.LayerQuality[index] = QualityOf(type, qualityByte);
}

void CopyLayer(CodecContext& context, int to, int from) {
    context.LayerSizes[to] = context.LayerSizes[from];
    context.LayerOffsets[to] = context.LayerOffsets[from];
    context.LayerTypes[to] = context.LayerTypes[from];
    context.LayerQuality[to] = context.LayerQuality[from];
}

// The stored Level, rescaled to the layer count (stored only: the layer
// chosen follows the level as requested).
void RescaleLevel(CodecContext& context, int32_t layers) {
    const int32_t rescaled = ((context.Level - 1) * layers + 6) / 12 + 1;
    context.Level = static_cast<int8_t>(std::min(rescaled, layers));
}

}  // namespace

bool StartsWithLayerDirectory(const uint8_t* frame) { return frame[0] >= 2 && frame[0] <= 15; }

int16_t ParseLayerDirectory(const uint8_t* frame, uint32_t frameBytes) {
    CodecContext& context = gCodecContext;
    if (frameBytes == 0) return -1;
    const auto layers = static_cast<uint16_t>(frame[0] - kCountByteBias);
    context.LayerCount = static_cast<int16_t>(layers);
    if (layers > ZODUVA_MAX_LAYERS) return -1;
    RescaleLevel(context, layers);

    DirectoryReader reader(frame, frameBytes);
    bool payloadSeen = false;
    // Every entry but the last: a zero length stands for the layer before.
    for (int i = 0; i + 1 < layers; ++i) {
        uint32_t length = 0;
        if (!reader.ReadLength(length)) return -1;
        context.LastEntryLength = static_cast<int16_t>(length);
        if (length == 0) {
            if (!payloadSeen) return -1;
            CopyLayer(context, i, i - 1);
            continue;
        }
        uint32_t start = 0;
        if (!reader.TakePayload(length, start)) return -1;
        DescribeLayer(context, i, reader, start, length);
        payloadSeen = true;
    }
    const int last = layers > 0 ? layers - 1 : 0;
    uint32_t length = 0;
    if (!reader.ReadLength(length)) return -1;
    context.LastEntryLength = static_cast<int16_t>(length);
    if (length == 0) {
        if (layers < 2 || !payloadSeen) return -1;
        CopyLayer(context, last, last - 1);
        return 0;
    }
    uint32_t start = 0;
    if (!reader.TakePayload(length, start)) return -1;
    DescribeLayer(context, last, reader, start, length);
    return 0;
}

uint32_t SelectLayer(const uint8_t* frame, uint32_t frameBytes, int8_t requestedLevel) {
    CodecContext& context = gCodecContext;
    if (ParseLayerDirectory(frame, frameBytes) != 0) {
        context.DataSize = -1;
        return 0;
    }
    const int16_t chosen = std::min<int16_t>(requestedLevel, context.LayerCount);
    if (chosen <= 0) {
        context.DataSize = 0;
        return 0;
    }
    context.FrameData = frame + context.LayerOffsets[chosen - 1];
    context.DataSize = context.LayerSizes[chosen - 1];
    return static_cast<uint16_t>(context.LayerSizes[chosen - 1]);
}

}  // namespace zoduva
