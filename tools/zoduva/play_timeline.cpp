#include "play_timeline.h"

#include <algorithm>

#include "h263_header.h"
#include "layer_directory_reader.h"
#include "zoduva/zoduva32.h"

namespace zoduva_tool {

bool IsKeyPacket(uint32_t fourcc, const std::vector<uint8_t>& packet) {
    if (packet.empty()) return false;
    if (fourcc == ZODUVA_FOURCC_UNDR) {
        if (!StartsWithLayerDirectory(packet.data(), packet.size())) return IsUndrKeyType(packet[0]);
        // A layered frame is a key frame when every layer is one: whichever
        // level the stream is played at, it starts there.
        const LayerDirectory directory = ReadLayerDirectory(packet.data(), packet.size());
        if (!directory.accepted) return false;
        for (size_t i = 0; i < directory.count; ++i) {
            if (!IsUndrKeyType(packet[directory.layers[i].start])) return false;
        }
        return true;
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
