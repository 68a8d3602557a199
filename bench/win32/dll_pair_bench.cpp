// The DLL pair under Windows (or Wine): ZODUVA32.DLL with HXDEC_32.DLL.
//
//   zoduva_dll_pair_bench CLIP.263 [CYCLES]
//
// 1. Frames per second of the whole H.263 path, 24-bit at 1x, over every
//    picture of a raw .263 clip (zoduva_clip_tool --write-bench makes the
//    3,000-frame CIF one `zoduva bench` times on Linux), best of three.
// 2. Open, decode the clip's first frame, close, CYCLES times (default
//    10,000): every close unloads HXDEC_32.DLL and its linked-in libavcodec.
//    The process's private memory after 1,000 cycles and at the end must be
//    the same: a reload may not leave anything behind.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zoduva/zoduva32.h"

namespace {

using DecFrameFunction = int16_t(ZODUVA_CALL*)(BitmapInfoHeader*, BitmapInfoHeader*, const uint8_t*, uint8_t*);
using CloseFunction = int16_t(ZODUVA_CALL*)(void);

// A raw H.263 stream split at its byte-aligned picture start codes.
std::vector<std::vector<uint8_t>> ReadPictures(const char* path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        uint8_t chunk[65536];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(file);
    }
    std::vector<std::vector<uint8_t>> pictures;
    size_t start = 0;
    for (size_t i = 1; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && (bytes[i + 2] & 0xFC) == 0x80) {
            pictures.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(i));
            start = i;
        }
    }
    if (!bytes.empty()) pictures.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return pictures;
}

struct Stream {
    BitmapInfoHeader source{40, 352, 288, 1, 24, ZODUVA_FOURCC_H263, 0, 0, 0, 0, 0};
    BitmapInfoHeader target{40, 352, 288, 1, 24, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> pixels = std::vector<uint8_t>(ZODUVA_BITMAP_BYTES(352, 288, 24));

    int16_t Decode(DecFrameFunction decFrame, const std::vector<uint8_t>& picture) {
        source.biSizeImage = static_cast<uint32_t>(picture.size());
        return decFrame(&source, &target, picture.data(), pixels.data());
    }
};

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The memory the process has committed (what Windows calls its page file
// usage: every private allocation, the images of loaded DLLs' writable data
// included). Wine reports it; it leaves PrivateUsage at 0.
size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zoduva_dll_pair_bench CLIP.263 [CYCLES]\n");
        return 2;
    }
    const auto pictures = ReadPictures(argv[1]);
    const long cycles = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 10000;
    HMODULE library = LoadLibraryA("ZODUVA32.DLL");
    auto decFrame = library ? reinterpret_cast<DecFrameFunction>(reinterpret_cast<void*>(GetProcAddress(library, "DecFrame"))) : nullptr;
    auto close = library ? reinterpret_cast<CloseFunction>(reinterpret_cast<void*>(GetProcAddress(library, "CloseFrameDecoder"))) : nullptr;
    if (decFrame == nullptr || close == nullptr || pictures.empty()) {
        std::fprintf(stderr, "cannot load ZODUVA32.DLL, or %s holds no H.263 picture\n", argv[1]);
        return 1;
    }

    double best = 0;
    long converted = 0;
    for (int repetition = 0; repetition < 3; ++repetition) {
        Stream stream;
        converted = 0;
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        for (const auto& picture : pictures) converted += stream.Decode(decFrame, picture) == 0 ? 1 : 0;
        QueryPerformanceCounter(&end);
        close();
        const double seconds = Seconds(start, end);
        if (seconds > 0 && converted / seconds > best) best = converted / seconds;
    }
    std::printf("DLL pair, 24-bit at 1x: %.0f frames/s (%ld of %zu pictures converted)\n", best, converted, pictures.size());

    size_t afterThousand = 0;
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        Stream stream;
        if (stream.Decode(decFrame, pictures[0]) != 0) {
            std::fprintf(stderr, "cycle %ld: the first picture did not decode\n", cycle);
            return 1;
        }
        close();
        if (cycle == 1000) afterThousand = PrivateBytes();
        if (cycle == 1000 || cycle == cycles) {
            std::printf("after %ld open/decode/close cycles: %zu KB private\n", cycle, PrivateBytes() / 1024);
        }
    }
    if (cycles >= 1000) {
        std::printf("growth from cycle 1,000 to %ld: %lld bytes\n", cycles,
                    static_cast<long long>(PrivateBytes()) - static_cast<long long>(afterThousand));
    }
    FreeLibrary(library);
    return 0;
}
