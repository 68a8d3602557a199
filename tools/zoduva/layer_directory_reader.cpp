/*
 * Reads the layer directory at the start of a frame. StartsWithLayerDirectory checks only the
 * first byte, and ReadLayerDirectory then walks each two-byte length and payload in turn,
 * returning a directory marked accepted only when every layer fits.
 */
#include "layer_directory_reader.h"

namespace zoduva_tool {

namespace {

constexpr uint8_t kFirstCountByte = 2;
constexpr uint8_t kLastCountByte = 15;
constexpr uint32_t kLengthFieldBytes = 2;
constexpr size_t kAddressableOffsets = 0x10000;

}  // namespace

bool StartsWithLayerDirectory(const uint8_t* frame, size_t size) {
    return size > 0 && frame[0] >= kFirstCountByte && frame[0] <= kLastCountByte;
}

LayerDirectory ReadLayerDirectory(const uint8_t* frame, size_t size) {
    LayerDirectory directory;
    const size_t count = static_cast<size_t>(frame[0] - kFirstCountByte);
    if (count == 0 || count > ZODUVA_MAX_LAYERS) return directory;
    size_t position = 1;
    for (size_t i = 0; i < count; ++i) {
        // Position never passes size, since each payload is checked to fit before it is skipped,
        // so this subtraction cannot wrap.
        if (size - position < kLengthFieldBytes) return directory;
        // Example: bytes 03 04 00 aa bb cc dd give count 1, length 4, start 3, and position ends
        // at 7.
        const size_t length = static_cast<size_t>(frame[position] | frame[position + 1] << 8);
        position += kLengthFieldBytes;
        LayerEntry& entry = directory.layers[i];
        if (length == 0) {
            if (i == 0) return directory;
            entry = directory.layers[i - 1];
            entry.repeat = true;
            continue;
        }
        // A payload starting at offset 0x10000 or later is refused because a 16-bit offset cannot
        // address it.
        if (position >= kAddressableOffsets || length > size - position) return directory;
        entry = LayerEntry{position, length, false};
        position += length;
    }
    // Set only after the last layer, so every early return leaves accepted false and count 0.
    directory.count = count;
    directory.accepted = true;
    return directory;
}

}  // namespace zoduva_tool
