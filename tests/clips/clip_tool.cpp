// Makes, checks and digests the clips the project keeps as files: real H.263
// (libavcodec's encoders, baseline and H.263+ with its options) and UNDR
// (our encoder, single and layered) streams.
//
//   zoduva_clip_tool --write-fuzz DIR   the small clips the whole-API fuzzer plays
//   zoduva_clip_tool --write-h263 DIR   the H.263 clips both platforms must decode
//                                       alike (large key frames included)
//   zoduva_clip_tool --check DIR        plays every clip through the library and
//                                       its real modules: each frame decodes
//   zoduva_clip_tool --digest DIR       the digest of every output (clip_file.h),
//                                       one line a frame, clips in name order
//   zoduva_clip_tool --write-bench FILE a raw .263 of 3,000 CIF frames, for
//                                       zoduva bench (the H.263 path's speed)
extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "clip_file.h"
#include "h263_clip.h"
#include "library_host.h"
#include "undr_test_support.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;
using zoduva_test::EncodeClip;
using zoduva_test::H263Flavour;

struct Made {
    std::string name;  // FOURCC_WxH_name, without the extension
    Frames frames;
};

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

std::vector<Made> FuzzClips() {
    return {
        {"H263_176x144_baseline", EncodeClip({H263Flavour::Baseline, 176, 144, 14, 5, 8})},
        {"H263_128x96_plus", EncodeClip({H263Flavour::Plus, 128, 96, 8, 3, 8})},
        {"H263_180x148_plus_custom", EncodeClip({H263Flavour::Plus, 180, 148, 4, 4, 10})},
        {"H263_352x288_baseline_cif", EncodeClip({H263Flavour::Baseline, 352, 288, 2, 6, 16})},
        {"UNDR_48x32_single", EncodeUndr(48, 32, 6, {4})},
        {"UNDR_64x48_layered", EncodeUndr(64, 48, 4, {12, 8, 4})},
    };
}

// Every picture type and option libavcodec's H.263 encoders write, and key
// frames far beyond the 32,767 bytes DataSize counts (a grainy CIF scene
// at the finest quantisers). Groups of 12: frame 12 is intra.
std::vector<Made> H263Clips() {
    return {
        {"H263_176x144_baseline", EncodeClip({H263Flavour::Baseline, 176, 144, 14, 5})},
        {"H263_128x96_baseline_still", EncodeClip({H263Flavour::Baseline, 128, 96, 6, 0})},
        {"H263_176x144_plus_umv_aiv", EncodeClip({H263Flavour::Plus, 176, 144, 14, 6, 6, 0, 1, 25, "umv=1:aiv=1"})},
        {"H263_176x144_plus_aic_loop", EncodeClip({H263Flavour::Plus, 176, 144, 14, 4, 6, 0, 1, 25, "flags=+aic+loop"})},
        {"H263_176x144_plus_obmc_slices", EncodeClip({H263Flavour::Plus, 176, 144, 14, 4, 6, 0, 1, 25, "obmc=1:structured_slices=1"})},
        {"H263_96x64_plus_custom", EncodeClip({H263Flavour::Plus, 96, 64, 8, 2})},
        // A grainy CIF scene at quantiser 3: blocks whose inverse DCT the
        // 32-bit default rounds otherwise.
        {"H263_352x288_baseline_grain", EncodeClip({H263Flavour::Baseline, 352, 288, 3, 5, 3, 3})},
        {"H263_352x288_baseline_large", EncodeClip({H263Flavour::Baseline, 352, 288, 2, 5, 1, 24})},
        {"H263_352x288_plus_large", EncodeClip({H263Flavour::Plus, 352, 288, 2, 5, 2, 20})},
    };
}

bool Write(const std::filesystem::path& directory, const std::vector<Made>& clips) {
    std::filesystem::create_directories(directory);
    for (const Made& clip : clips) {
        if (clip.frames.empty() || !zoduva_clips::WriteClip(directory / (clip.name + ".frames"), clip.frames)) {
            std::cerr << "could not make " << clip.name << "\n";
            return false;
        }
    }
    return true;
}

std::vector<zoduva_clips::Clip> ReadClips(const std::filesystem::path& directory) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".frames") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<zoduva_clips::Clip> clips;
    for (const auto& path : paths) {
        zoduva_clips::Clip clip;
        if (!zoduva_clips::ReadClip(path, clip)) {
            std::cerr << path << ": not a clip\n";
            return {};
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

// Every frame of every clip through DecFrame, at three levels (layered
// clips have three layers): each decodes.
bool Check(const zoduva_test::LoadedLibrary& library, const std::vector<zoduva_clips::Clip>& clips) {
    bool good = !clips.empty();
    for (const auto& clip : clips) {
        for (int32_t level = 1; level <= 3; ++level) {
            zoduva_test::HostStream stream;
            stream.Describe(clip.width, clip.height, 1, 24, clip.fourcc);
            stream.source.biXPelsPerMeter = level - 1;
            for (size_t i = 0; i < clip.frames.size(); ++i) {
                stream.source.biSizeImage = static_cast<uint32_t>(clip.frames[i].size());
                const int16_t status = library.decFrame(&stream.source, &stream.target.header, clip.frames[i].data(),
                                                        stream.pixels.data());
                if (status != 0) {
                    std::cerr << clip.name << " level " << level << " frame " << i << ": status " << status << "\n";
                    good = false;
                }
            }
            library.close();
        }
    }
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    if (argc != 3 && !(argc == 4 && std::string(argv[1]) == "--write-bench")) {
        std::cerr << "usage: zoduva_clip_tool --write-fuzz DIR | --write-h263 DIR | --check DIR | --digest DIR | --write-bench FILE [GRAIN]\n";
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "--write-fuzz") return Write(argv[2], FuzzClips()) ? 0 : 1;
    if (mode == "--write-h263") return Write(argv[2], H263Clips()) ? 0 : 1;
    if (mode == "--write-bench") {
        // The grain's amplitude: 3 (the default) changes about three
        // macroblocks in four every frame, 0 only those the square crosses.
        const int32_t grain = argc > 3 ? std::atoi(argv[3]) : 3;
        // A raw .263 is its pictures one after the other.
        std::ofstream out(argv[2], std::ios::binary);
        for (const auto& packet : EncodeClip({H263Flavour::Baseline, 352, 288, 3000, 5, 3, grain})) {
            out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
        }
        return out ? 0 : 1;
    }
    const auto clips = ReadClips(argv[2]);
    zoduva_test::LoadedLibrary library;
    library.Load("lib");
    if (library.decFrame == nullptr || clips.empty()) return 1;
    if (mode == "--check") return Check(library, clips) ? 0 : 1;
    if (mode == "--digest") {
        for (const auto& clip : clips) {
            for (const auto& line : zoduva_clips::DigestClip(clip, library.decFrame, library.close)) std::cout << line << "\n";
        }
        return 0;
    }
    return 2;
}
