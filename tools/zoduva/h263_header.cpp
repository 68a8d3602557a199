/*
 * Reads H.263 picture headers, in both the plain form and the extended-type form, to get the
 * temporal reference, intra flag, picture size and tick length. H263HeaderReader keeps the last
 * header and the custom-clock flag, because an extended header without an update inherits size and
 * clock from earlier ones. H263Clock turns headers, fed in stream order, into frame times that
 * never go backward. It measures in units of 1/1800000 s and rounds to ticks of the first header's
 * clock. TicksWithoutHeader advances the same clock for frames that had no readable header.
 */
#include "h263_header.h"

#include <algorithm>

namespace zoduva_tool {
namespace {

// Bits counted from the frame's first byte, most significant first.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bits_(8 * static_cast<uint64_t>(size)) {}
    bool Read(uint32_t count, uint32_t& value) {
        // Both sides are 64-bit, so the sum cannot wrap for any 32-bit count. A read past the end
        // fails without moving the position.
        if (position_ + count > bits_) return false;
        value = 0;
        for (uint32_t i = 0; i < count; ++i, ++position_) {
            value = value << 1 | ((data_[position_ / 8] >> (7 - position_ % 8)) & 1u);
        }
        return true;
    }
    bool Skip(uint32_t count) {
        uint32_t ignored = 0;
        // Chunks of 16 keep each Read within the 32-bit value.
        while (count > 16) {
            if (!Read(16, ignored)) return false;
            count -= 16;
        }
        return Read(count, ignored);
    }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t position_ = 0;
};

constexpr uint32_t kPictureStartCode = 0x20;  // 22 bits: 0000 0000 0000 0000 1000 00
constexpr uint32_t kExtendedType = 7;
constexpr uint32_t kCustomFormat = 6;
constexpr uint32_t kExtendedAspectRatio = 15;

// The standard source formats 1 to 5: sub-QCIF, QCIF, CIF, 4CIF, 16CIF.
bool StandardSize(uint32_t format, int32_t& width, int32_t& height) {
    static const int32_t kSizes[6][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    // Row 0 of the table is unused, because format numbers start at 1.
    if (format < 1 || format > 5) return false;
    width = kSizes[format][0];
    height = kSizes[format][1];
    return true;
}

// The offset of the first byte-aligned picture start code, or size.
size_t PictureStart(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 2 < size; ++i) {
        // If no start code is found, size is returned and the reader gets zero bits, so the first
        // Read fails.
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80) return i;
    }
    return size;
}

// A tick of header's clock in units of 1/1800000 s.
constexpr int64_t kClockUnitsPerSecond = 1800000;
int64_t UnitsPerTick(const H263PictureHeader& header) {
    return int64_t{header.tickNumerator} * kClockUnitsPerSecond / header.tickDenominator;
}

}  // namespace

bool H263HeaderReader::Read(const uint8_t* data, size_t size, H263PictureHeader& header) {
    const size_t start = PictureStart(data, size);
    BitReader bits(data + start, size - start);
    uint32_t startCode = 0, reference = 0, marker = 0, ignored = 0, format = 0;
    // The fields in order are a 22-bit start code, an 8-bit temporal reference, two marker bits
    // that must be 1 then 0, three skipped bits, and a 3-bit source format.
    if (!bits.Read(22, startCode) || startCode != kPictureStartCode || !bits.Read(8, reference) ||
        !bits.Read(2, marker) || marker != 0b10 || !bits.Read(3, ignored) || !bits.Read(3, format)) {
        return false;
    }
    // Starting from last_ lets fields this header does not carry, such as size or clock, keep
    // their earlier values.
    header = last_;
    header.temporalReference = reference;
    header.referenceModulo = 256;
    if (format != kExtendedType) {
        uint32_t inter = 0;
        if (!bits.Read(1, inter)) return false;
        header.intra = inter == 0;
        // An unknown format sets the size to 0. The clock reads 0 as an unknown size and never
        // sees it as a size change.
        if (!StandardSize(format, header.width, header.height)) header.width = header.height = 0;
        // The default tick is 1001/30000 s, about 29.97 ticks a second.
        header.tickNumerator = 1001;
        header.tickDenominator = 30000;
        customClock_ = false;
        last_ = header;
        return true;
    }
    uint32_t update = 0, pictureType = 0;
    // Only update values 0 and 1 are accepted; anything larger rejects the header.
    if (!bits.Read(3, update) || update > 1) return false;
    uint32_t optionalFormat = 0;
    if (update == 1) {
        uint32_t customClock = 0;
        if (!bits.Read(3, optionalFormat) || !bits.Read(1, customClock) || !bits.Skip(14)) return false;
        customClock_ = customClock != 0;
        if (optionalFormat != kCustomFormat && !StandardSize(optionalFormat, header.width, header.height)) {
            header.width = header.height = 0;
        }
    }
    uint32_t continuousPresence = 0;
    if (!bits.Read(3, pictureType) || !bits.Skip(6) || !bits.Read(1, continuousPresence)) return false;
    header.intra = pictureType == 0;
    if (continuousPresence != 0 && !bits.Skip(2)) return false;
    if (update == 1 && optionalFormat == kCustomFormat) {
        uint32_t aspect = 0, widthField = 0, heightField = 0;
        if (!bits.Read(4, aspect) || !bits.Read(9, widthField) || !bits.Skip(1) || !bits.Read(9, heightField)) return false;
        // Width is (field + 1) x 4 and height is field x 4. For example, widthField 87 and
        // heightField 72 give 352 x 288.
        header.width = static_cast<int32_t>(widthField + 1) * 4;
        header.height = static_cast<int32_t>(heightField) * 4;
        if (aspect == kExtendedAspectRatio && !bits.Skip(16)) return false;
    }
    if (customClock_) {
        if (update == 1) {
            // Clock frequency 1,800,000 / (divisor x (1000 or 1001)) Hz.
            uint32_t conversion = 0, divisor = 0;
            if (!bits.Read(1, conversion) || !bits.Read(7, divisor) || divisor == 0) return false;
            // A tick lasts divisor x 1000 or 1001 units of 1/1800000 s. For example, conversion 1
            // with divisor 60 gives 60060/1800000 s, which equals 1001/30000 s.
            header.tickNumerator = static_cast<int32_t>(divisor * (conversion != 0 ? 1001 : 1000));
            header.tickDenominator = 1800000;
        }
        uint32_t extended = 0;
        if (!bits.Read(2, extended)) return false;
        // Two extra bits above the 8-bit reference make it count modulo 1024.
        header.temporalReference = extended << 8 | reference;
        header.referenceModulo = 1024;
    } else if (update == 1) {
        header.tickNumerator = 1001;
        header.tickDenominator = 30000;
    }
    last_ = header;
    return true;
}

int64_t H263Clock::Ticks(const H263PictureHeader& header) {
    const int64_t unitsPerTick = UnitsPerTick(header);
    // The first call fixes the unit of the returned ticks, and elapsed_ stays where it is.
    if (!started_) {
        tickNumerator_ = header.tickNumerator;
        tickDenominator_ = header.tickDenominator;
        unitsPerTick_ = unitsPerTick;
        started_ = true;
    } else if (!headerSeen_) {
        // The clock was started by TicksWithoutHeader, so there is no earlier reference to compare
        // against and one frame step is taken.
        elapsed_ += FrameStep(unitsPerTick_);
    } else {
        const uint32_t modulo = header.referenceModulo;
        const uint32_t reference = header.temporalReference % modulo, lastReference = last_.temporalReference % modulo;
        // The forward distance wraps around the modulo. For example, last 250 and now 4 with
        // modulo 256 give 10.
        const uint32_t forward = (reference + modulo - lastReference) % modulo;
        const bool newSize = header.width > 0 && last_.width > 0 &&
                             (header.width != last_.width || header.height != last_.height);
        // An intra picture whose reference did not advance, and is 0 or arrives with a new size,
        // starts a new segment. That segment moves one frame step rather than the wrapped
        // distance.
        const bool newSegment = header.intra && reference <= lastReference && (reference == 0 || newSize);
        int64_t step = int64_t{forward} * unitsPerTick;
        if (newSegment) step = FrameStep(unitsPerTick);
        // A repeated reference still moves the clock by one tick.
        if (step == 0) step = unitsPerTick;
        lastStep_ = step;
        // The step counts from the time at the last header, so frames timed without a header in
        // between are absorbed. The max keeps time from going backward.
        elapsed_ = std::max(elapsedAtLastHeader_ + step, elapsed_);
    }
    headerSeen_ = true;
    last_ = header;
    elapsedAtLastHeader_ = elapsed_;
    return Rounded();
}

int64_t H263Clock::TicksWithoutHeader() {
    if (started_) elapsed_ += FrameStep(unitsPerTick_);
    started_ = true;
    return Rounded();
}

int64_t H263Clock::FrameStep(int64_t tick) const { return lastStep_ > 0 ? lastStep_ : tick; }

// Rounds to the nearest tick of the first header's clock. For example, 90090 units at 60060 per
// tick gives (90090 + 30030) / 60060 = 2.
int64_t H263Clock::Rounded() const { return (elapsed_ + unitsPerTick_ / 2) / unitsPerTick_; }

}  // namespace zoduva_tool
