#include "play_timeline.h"

#include <algorithm>

#include "h263_header.h"
#include "zoduva/zoduva32.h"

namespace zoduva_tool {

namespace {

// The first byte of an UNDR frame that starts with a layer directory: the
// layer count plus 2 (docs/undr-format.md).
constexpr uint8_t kFirstDirectoryByte = 2;
constexpr uint8_t kLastDirectoryByte = 14;

// The first layer's payload of a layered UNDR frame: after the count byte
// and a 16-bit length for each layer. Null when the frame is too short.
const uint8_t* FirstLayer(const std::vector<uint8_t>& packet) {
    const size_t layers = static_cast<size_t>(packet[0] - kFirstDirectoryByte);
    const size_t offset = 1 + 2 * layers;
    return offset < packet.size() ? packet.data() + offset : nullptr;
}

}  // namespace

bool IsKeyPacket(uint32_t fourcc, const std::vector<uint8_t>& packet) {
    if (packet.empty()) return false;
    if (fourcc == ZODUVA_FOURCC_UNDR) {
        const uint8_t* picture = packet.data();
        if (packet[0] >= kFirstDirectoryByte && packet[0] <= kLastDirectoryByte) picture = FirstLayer(packet);
        if (picture == nullptr) return false;
        return *picture == 0x00 || *picture == 0x01 || *picture == 0x11;
    }
    // Each H.263 packet read on its own: a seek starts a fresh stream.
    H263HeaderReader reader;
    H263PictureHeader header;
    return reader.Read(packet.data(), packet.size(), header) && header.intra;
}

std::optional<Timeline> Timeline::Read(VideoInput& input, std::string& error) {
    Timeline timeline;
    std::vector<uint8_t> bytes;
    PacketTime time;
    std::optional<int64_t> firstPts;
    while (input.NextPacket(bytes, time, error)) {
        if (!firstPts) firstPts = time.pts;
        TimedPacket packet;
        packet.seconds = static_cast<double>(time.pts - *firstPts) * time.timeBaseNumerator / time.timeBaseDenominator;
        packet.key = IsKeyPacket(input.Info().fourcc, bytes);
        packet.bytes = std::move(bytes);
        timeline.packets_.push_back(std::move(packet));
        bytes.clear();
    }
    if (!error.empty()) return std::nullopt;
    if (timeline.packets_.empty()) {
        error = "no video frame in the input";
        return std::nullopt;
    }
    return timeline;
}

size_t Timeline::KeyFrameAtOrBefore(size_t index) const {
    for (size_t i = std::min(index, packets_.size() - 1) + 1; i-- > 0;) {
        if (packets_[i].key) return i;
    }
    return 0;
}

size_t Timeline::FrameAtTime(double seconds) const {
    // The packets' times rise (a container may repeat one): the last packet
    // not later than seconds.
    const auto after = std::upper_bound(packets_.begin(), packets_.end(), seconds,
                                        [](double s, const TimedPacket& p) { return s < p.seconds; });
    return after == packets_.begin() ? 0 : static_cast<size_t>(after - packets_.begin()) - 1;
}

}  // namespace zoduva_tool
