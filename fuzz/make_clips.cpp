// The clips the whole-API fuzzer plays: real H.263 (libavcodec's encoders,
// baseline and H.263+) and UNDR (our encoder, single and layered) streams,
// small enough to play hundreds of times a second.
//
//   zoduva_make_fuzz_clips --write DIR   writes the clips into DIR
//   zoduva_make_fuzz_clips --check DIR   plays every clip in DIR through the
//                                        library and its real modules: each
//                                        frame must decode (status 0)
//
// A clip file is named FOURCC_WxH_name.frames and holds its frames in
// order, each as a 32-bit little-endian length and that many bytes.
extern "C" {
#include <libavutil/log.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "h263_clip.h"
#include "library_host.h"
#include "undr_test_support.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// The file name built here carries the fourcc and size that ReadClip parses back; the name part is
// written but never read back.
struct Clip {
    std::string fourcc;
    int32_t width;
    int32_t height;
    std::string name;
    Frames frames;

    std::string FileName() const {
        return fourcc + "_" + std::to_string(width) + "x" + std::to_string(height) + "_" + name + ".frames";
    }
};

// One encoder codes every frame in order, so a frame may depend on those before it. A single entry
// in layers selects Encode at that quality, and more than one selects EncodeLayered. Any failing
// frame discards the whole clip and returns an empty Frames, which Write reports as a clip it
// could not encode.
Frames EncodeUndr(int32_t width, int32_t height, int32_t count, const std::vector<int32_t>& layers) {
    zoduva_undr::UndrEncoder encoder;
    Frames frames(static_cast<size_t>(count));
    for (int32_t t = 0; t < count; ++t) {
        const auto picture = zoduva_undr_test::Scene(width, height, t);
        const auto status = layers.size() == 1
                                ? encoder.Encode(zoduva_undr_test::ViewOf(picture), layers[0], frames[t])
                                : encoder.EncodeLayered(zoduva_undr_test::ViewOf(picture), layers, frames[t]);
        if (status != zoduva_undr::EncodeStatus::Ok) return {};
    }
    return frames;
}

std::vector<Clip> MakeClips() {
    using zoduva_test::EncodeClip;
    using zoduva_test::H263Flavour;
    return {
        {"H263", 176, 144, "baseline", EncodeClip({H263Flavour::Baseline, 176, 144, 14, 5, 8})},
        {"H263", 128, 96, "plus", EncodeClip({H263Flavour::Plus, 128, 96, 8, 3, 8})},
        {"H263", 180, 148, "plus_custom", EncodeClip({H263Flavour::Plus, 180, 148, 4, 4, 10})},
        {"H263", 352, 288, "baseline_cif", EncodeClip({H263Flavour::Baseline, 352, 288, 2, 6, 16})},
        {"UNDR", 48, 32, "single", EncodeUndr(48, 32, 6, {4})},
        {"UNDR", 64, 48, "layered", EncodeUndr(64, 48, 4, {12, 8, 4})},
    };
}

bool Write(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    // Clips are written one by one, and the first failure stops the run; files written before it
    // stay in the directory.
    for (const Clip& clip : MakeClips()) {
        if (clip.frames.empty()) {
            std::cerr << "could not encode " << clip.FileName() << "\n";
            return false;
        }
        std::ofstream out(directory / clip.FileName(), std::ios::binary);
        for (const auto& frame : clip.frames) {
            const uint32_t length = static_cast<uint32_t>(frame.size());
            // Little-endian: a 300-byte frame (0x12C) gets the prefix 2C 01 00 00.
            const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
            out.write(reinterpret_cast<const char*>(prefix), 4);
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
        // The stream's state is checked only after all of a clip's writes, so one failed write
        // anywhere in the clip fails the whole run.
        if (!out) return false;
    }
    return true;
}

bool ReadClip(const std::filesystem::path& file, Clip& clip) {
    char fourcc[5] = {};
    // %4[A-Z0-9] stops at the underscore, so "UNDR_64x48_layered.frames" yields "UNDR", 64 and 48.
    // A name with fewer than three fields is not a clip. Everything after the size is ignored.
    if (std::sscanf(file.filename().c_str(), "%4[A-Z0-9]_%dx%d_", fourcc, &clip.width, &clip.height) != 3) return false;
    clip.fourcc = fourcc;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Trailing bytes too few for a length prefix (1 to 3) are ignored.
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const uint32_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
        at += 4;
        // This compares against the remaining bytes rather than computing at + length, so a huge
        // length cannot wrap around. A frame running past the end rejects the file.
        if (length > bytes.size() - at) return false;
        clip.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    // Frames are appended to clip.frames, so callers pass a fresh Clip. A file holding no frame is
    // not a clip.
    return !clip.frames.empty();
}

// Every frame of every clip through DecFrame, at every level of a layered
// clip: each decodes.
bool Check(const std::filesystem::path& directory) {
    zoduva_test::LoadedLibrary library;
    library.Load("lib");
    if (library.decFrame == nullptr) return false;
    int clips = 0;
    bool good = true;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        Clip clip;
        if (!ReadClip(entry.path(), clip)) {
            std::cerr << entry.path() << ": not a clip\n";
            good = false;
            continue;
        }
        ++clips;
        const uint32_t fourcc = ZODUVA_FOURCC(clip.fourcc[0], clip.fourcc[1], clip.fourcc[2], clip.fourcc[3]);
        // Each clip is played three times, with biXPelsPerMeter 0, 1 and 2. This includes H.263
        // and single-layer clips.
        for (int32_t level = 1; level <= 3; ++level) {
            zoduva_test::HostStream stream;
            stream.Describe(clip.width, clip.height, 1, 24, fourcc);
            stream.source.biXPelsPerMeter = level - 1;
            // A failing frame is reported, but playback goes on, so one run lists every failure.
            for (size_t i = 0; i < clip.frames.size(); ++i) {
                stream.source.biSizeImage = static_cast<uint32_t>(clip.frames[i].size());
                const int16_t status = library.decFrame(&stream.source, &stream.target.header, clip.frames[i].data(),
                                                        stream.pixels.data());
                if (status != 0) {
                    std::cerr << entry.path() << " level " << level << " frame " << i << ": status " << status << "\n";
                    good = false;
                }
            }
            // Closing after each pass makes the next pass open a fresh stream from the clip's
            // first frame.
            library.close();
        }
    }
    library.Unload();
    if (clips == 0) std::cerr << directory << ": no clips\n";
    // A file that is not a clip, any failing frame, or a directory with no clips all make the
    // check fail.
    return good && clips > 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Silences libavcodec's log output. Exit status 0 means success, 1 means failure, and 2 means
    // bad usage.
    av_log_set_level(AV_LOG_QUIET);
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return Write(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]) ? 0 : 1;
    std::cerr << "usage: zoduva_make_fuzz_clips --write DIR | --check DIR\n";
    return 2;
}
