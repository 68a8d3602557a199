// Clips stored as files, and the digest of what the library makes of them.
//
// A clip file is named FOURCC_WxH_name.frames and holds its frames in
// order, each as a 32-bit little-endian length and that many bytes. The
// fuzzer plays fuzz/clips; the Linux and Windows builds both play
// tests/clips/h263 and must give the same digests, frame by frame.
//
// Header-only and free of test frameworks: the Windows host, the fuzzer
// and the Linux tool include it alike.
#ifndef ZODUVA_TESTS_CLIP_FILE_H
#define ZODUVA_TESTS_CLIP_FILE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zoduva/zoduva32.h"

namespace zoduva_clips {

struct Clip {
    std::string name;  // the file name without its directory
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

// Reads path (whose last component is the clip's name); false for a file
// that is no clip.
inline bool ReadClip(const std::string& path, Clip& clip) {
    const size_t slash = path.find_last_of("/\\");
    clip.name = slash == std::string::npos ? path : path.substr(slash + 1);
    char fourcc[5] = {};
    if (std::sscanf(clip.name.c_str(), "%4[A-Z0-9]_%dx%d_", fourcc, &clip.width, &clip.height) != 3) return false;
    clip.fourcc = ZODUVA_FOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    clip.frames.clear();
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const uint32_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
        at += 4;
        if (length > bytes.size() - at) return false;
        clip.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return !clip.frames.empty();
}

inline bool WriteClip(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = true;
    for (const auto& frame : frames) {
        const uint32_t length = static_cast<uint32_t>(frame.size());
        const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        written = written && std::fwrite(prefix, 1, 4, file) == 4 &&
                  std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    }
    return std::fclose(file) == 0 && written;
}

// 64-bit FNV-1a: enough to tell two outputs apart, and the same everywhere.
inline uint64_t Digest(const uint8_t* bytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// The output formats a digest covers: bit count and 16-bit layout.
struct OutputFormat {
    const char* name;
    uint16_t bitCount;
    uint32_t compression;
};
inline constexpr OutputFormat kOutputFormats[] = {{"8", 8, 0}, {"rgb555", 16, 0}, {"rgb565", 16, 3}, {"24", 24, 0}};

// Frame 2 of the damaged run: no start code, so the codec refuses it and
// the stream waits for its next key frame.
inline std::vector<uint8_t> DamagedFrame() { return std::vector<uint8_t>(200, 0xFF); }

// Plays the clip through decFrame and close (the library's DecFrame and
// CloseFrameDecoder, however the host calls them) in every output format,
// at 1x and 2x, as it is and with frame 2 damaged; one line per frame:
// "name format xS run frame status digest" of the whole output buffer.
template <typename DecFrameFunction, typename CloseFunction>
std::vector<std::string> DigestClip(const Clip& clip, DecFrameFunction decFrame, CloseFunction close) {
    std::vector<std::string> lines;
    for (const OutputFormat& format : kOutputFormats) {
        for (int32_t scale = 1; scale <= 2; ++scale) {
            for (const char* run : {"plain", "damaged"}) {
                close();
                BitmapInfoHeader source{40, clip.width, clip.height, 1, 24, clip.fourcc, 0, 0, 0, 0, 0};
                struct {
                    BitmapInfoHeader header;
                    RgbQuad palette[ZODUVA_PALETTE_ENTRIES];
                } target{};
                target.header = BitmapInfoHeader{40, clip.width * scale, clip.height * scale, 1, format.bitCount, 0, 0, 0, 0, 0, 0};
                std::vector<uint8_t> pixels(ZODUVA_BITMAP_BYTES(target.header.biWidth, target.header.biHeight, format.bitCount), 0xA5);
                for (size_t i = 0; i < clip.frames.size(); ++i) {
                    const std::vector<uint8_t> damaged = DamagedFrame();
                    const auto& frame = std::strcmp(run, "damaged") == 0 && i == 2 ? damaged : clip.frames[i];
                    source.biSizeImage = static_cast<uint32_t>(frame.size());
                    target.header.biCompression = format.compression;
                    const int status = decFrame(&source, &target.header, frame.data(), pixels.data());
                    char line[256];
                    std::snprintf(line, sizeof line, "%s %s x%d %s %zu %d %016llx", clip.name.c_str(), format.name, scale, run, i,
                                  status, static_cast<unsigned long long>(Digest(pixels.data(), pixels.size())));
                    lines.emplace_back(line);
                }
                close();
            }
        }
    }
    return lines;
}

}  // namespace zoduva_clips

#endif
