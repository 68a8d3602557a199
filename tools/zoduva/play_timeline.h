// What the player knows of a file before it shows anything: every packet of
// the video stream in order, with its time on the file's clock and whether
// the stream can start at it (a key frame), so that a seek can go back to
// the key frame before its target and decode forward to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video_input.h"

namespace zoduva_tool {

struct TimedPacket {
    std::vector<uint8_t> bytes;
    double seconds = 0;  // from the file's first packet
    bool key = false;
};

class Timeline {
public:
    // Reads the whole stream. Nullopt with a message when reading fails or
    // the stream has no packet.
    static std::optional<Timeline> Read(VideoInput& input, std::string& error);

    size_t Size() const { return packets_.size(); }
    const TimedPacket& Packet(size_t index) const { return packets_[index]; }
    // The last key frame at or before index (the first packet when there is
    // none: the library then waits for a key frame as a host's stream does).
    size_t KeyFrameAtOrBefore(size_t index) const;
    // The last frame due at or before seconds, clamped to the stream.
    size_t FrameAtTime(double seconds) const;

private:
    std::vector<TimedPacket> packets_;
};

// True when a stream can start at this packet: an intra H.263 picture, or an
// UNDR key frame (for a layered frame, its first layer).
bool IsKeyPacket(uint32_t fourcc, const std::vector<uint8_t>& packet);

// Wall-clock time against the file's clock: a file time is due when as much
// time has passed since the restart as the file's clock has advanced.
class PlaybackClock {
public:
    explicit PlaybackClock(double fileSeconds) { Restart(fileSeconds); }
    void Restart(double fileSeconds) {
        origin_ = std::chrono::steady_clock::now();
        originFileSeconds_ = fileSeconds;
    }
    double SecondsUntil(double fileSeconds) const {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
        return fileSeconds - originFileSeconds_ - elapsed;
    }

private:
    std::chrono::steady_clock::time_point origin_;
    double originFileSeconds_ = 0;
};

}  // namespace zoduva_tool
