// Feeds arbitrary frames to the layer directory parse and selection. The
// frame sits in a heap block of exactly its size, so AddressSanitizer
// reports any read outside it; a selection must lie inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/codec_context.h"
#include "codec/layer_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the requested level, the rest is the frame.
    const auto level = static_cast<int8_t>(data[0] % 127 + 1);
    const size_t frameBytes = size - 1;
    if (frameBytes == 0) return 0;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frameBytes]);
    std::memcpy(frame.get(), data + 1, frameBytes);

    CodecContext& context = zoduva::gCodecContext;
    context.Level = level;
    context.FrameData = nullptr;
    zoduva::SelectLayer(frame.get(), static_cast<uint32_t>(frameBytes), level);
    if (context.DataSize > 0) {
        const uint8_t* begin = frame.get();
        const uint8_t* end = begin + frameBytes;
        if (context.FrameData < begin || context.FrameData + context.DataSize > end) std::abort();
    }
    return 0;
}
