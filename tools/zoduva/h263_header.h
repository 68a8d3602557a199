// The little the tool reads of an H.263 picture header itself: the
// picture's size, whether it is intra, and its time. The library decodes
// nothing for the tool, and a raw .263 file has no timestamps but these:
// the temporal reference counts ticks of the picture clock (30000/1001 Hz,
// or a custom clock in H.263+), so a 15 frames/s clip steps by two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoduva_tool {

struct H263PictureHeader {
    int32_t width = 0;   // 0 when the header does not say (an unknown format)
    int32_t height = 0;
    bool intra = false;
    uint32_t temporalReference = 0;  // with the extended reference's high bits when present
    uint32_t referenceModulo = 256;  // 256, or 1024 with an extended reference
    // One clock tick is tickNumerator / tickDenominator seconds.
    int32_t tickNumerator = 1001;
    int32_t tickDenominator = 30000;
};

// Reads successive picture headers of one stream: an H.263+ header may
// leave out what the one before it said (size, custom clock).
class H263HeaderReader {
public:
    // False when the bytes do not start with a picture header.
    bool Read(const uint8_t* data, size_t size, H263PictureHeader& header);

private:
    H263PictureHeader last_;
    bool customClock_ = false;
};

// Turns temporal references into a running tick count (the first picture
// at 0), stepping by at least one tick.
class H263Clock {
public:
    int64_t Ticks(const H263PictureHeader& header);

private:
    bool started_ = false;
    uint32_t lastReference_ = 0;
    int64_t ticks_ = 0;
};

}  // namespace zoduva_tool
