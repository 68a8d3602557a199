// Reads the video stream of any file libavformat opens (raw .263, AVI,
// MOV/MP4/3GP, MKV) packet by packet, and tells which FourCC the library
// should be given for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecParameters;

namespace zoduva_tool {

// The FourCC the library knows a stream by ("H263" or "UNDR"), or 0: the
// one choice of stream that convert, bench and info share.
uint32_t LibraryFourccOf(const AVCodecParameters& codec);

struct VideoStreamInfo {
    int32_t width = 0;   // as the container's header says: the frames may differ
    int32_t height = 0;
    uint32_t fourcc = 0;             // "H263" or "UNDR"
    double framesPerSecond = 25.0;
    int64_t frameCountEstimate = 0;  // 0 when the container does not say
    std::string codecName;
};

// When a packet is to be shown: pts in units of timeBaseNumerator /
// timeBaseDenominator seconds, counted from the file's start.
struct PacketTime {
    int64_t pts = 0;
    int64_t duration = 0;  // 0 when the file does not say
    int32_t timeBaseNumerator = 1;
    int32_t timeBaseDenominator = 25;
};

class VideoInput {
public:
    // Opens path ("-" for standard input) and finds its H.263 or UNDR video
    // stream. Returns null with a one-line message for a missing file, a
    // file that is not video, or a video stream of another codec.
    static std::unique_ptr<VideoInput> Open(const std::string& path, std::string& error);
    // The same for a file held in memory (which must outlive the input);
    // name is used in messages.
    static std::unique_ptr<VideoInput> OpenMemory(const uint8_t* bytes, size_t size, const std::string& name,
                                                  std::string& error);
    ~VideoInput();
    VideoInput(const VideoInput&) = delete;
    VideoInput& operator=(const VideoInput&) = delete;

    const VideoStreamInfo& Info() const { return info_; }

    // The next packet of the video stream. False at the end of the file, or
    // with a message in error when reading failed.
    bool NextPacket(std::vector<uint8_t>& packet, std::string& error);
    // The same with the packet's time: the container's timestamps, or for
    // raw H.263 the temporal references of the picture headers.
    bool NextPacket(std::vector<uint8_t>& packet, PacketTime& time, std::string& error);

    struct Impl;

private:
    VideoInput() = default;
    static std::unique_ptr<VideoInput> OpenWith(std::unique_ptr<VideoInput> input, const std::string& path,
                                                std::string& error);
    std::unique_ptr<Impl> impl_;
    VideoStreamInfo info_;
};

}  // namespace zoduva_tool
