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
    // Reads the first picture header in the bytes: as libavcodec's decoder
    // does, bytes before a byte-aligned start code are passed over (the
    // first packet of a raw file cut in mid-picture carries the cut
    // picture's tail before the next picture). False when there is none.
    bool Read(const uint8_t* data, size_t size, H263PictureHeader& header);

private:
    H263PictureHeader last_;
    bool customClock_ = false;
};

// The times of a raw stream's packets, which are its temporal references:
// a running count of ticks of one clock, the first packet at 0, rising by
// at least one tick a picture. The tick is the first packet's picture clock
// (1001/30000 s when the stream starts without a readable header) and stays
// for the whole stream, so that every writer and the player can take it once.
//
// A temporal reference that goes back is normally a wrap. It is a new
// segment (raw files joined end to end) when it goes back at a key frame of
// a new picture size or restarts at 0: that picture follows one frame step
// after the one before, as does a packet without a readable header.
class H263Clock {
public:
    int64_t Ticks(const H263PictureHeader& header);
    int64_t TicksWithoutHeader();

    int32_t TickNumerator() const { return tickNumerator_; }
    int32_t TickDenominator() const { return tickDenominator_; }

private:
    int64_t Rounded() const;
    // One frame's step where no reference says it: the last step seen, or
    // one tick.
    int64_t FrameStep(int64_t tick) const;

    bool started_ = false;
    bool headerSeen_ = false;
    H263PictureHeader last_;  // the last header read
    int32_t tickNumerator_ = 1001;
    int32_t tickDenominator_ = 30000;
    // Time is kept in units of 1/1800000 s, of which every H.263 picture
    // clock's tick is a whole number: no rounding adds up over a stream
    // whose clock changes.
    int64_t unitsPerTick_ = 60060;
    int64_t elapsed_ = 0;              // units since the first packet
    int64_t elapsedAtLastHeader_ = 0;  // of the last picture whose header was read
    int64_t lastStep_ = 0;             // units between the last two pictures read
};

}  // namespace zoduva_tool
