// What a stream costs for the life of the process: open, decode one key
// frame, close, over and over, through the staged library as a host loads
// it, with the resident set read before and after.
//
// Each close unloads the codec module, and with it whatever libraries only
// the module needed; each open loads them again. Whatever a load leaves
// behind that an unload does not give back grows the resident set by the
// same amount every cycle, yet stays reachable, so LeakSanitizer never
// reports it. Counters (bytes):
//   rss_after_warmup   resident set after the warm-up cycles
//   rss_growth         growth over the measured cycles that follow
//   growth_per_cycle   rss_growth / cycles
//
// ZODUVA_STREAM_CYCLES sets the measured cycles (default 20000); the
// warm-up is kWarmUpCycles. ZODUVA_LIBRARY_DIR points at another copy of
// the library and its modules than the staged one (a build relinking the
// staged modules in the middle of a long run makes an open fail).
//
// The process has to keep the codecs' libraries out of itself, or it would
// hold them resident and hide the very reloads it measures: so the H.263
// key frame comes from the sample clip rather than from libavcodec's
// encoder, and the UNDR key frame is written by hand with stored deflate
// blocks rather than by zlib.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zoduva/zoduva32.h"

namespace {

constexpr int64_t kWarmUpCycles = 1000;
constexpr int64_t kDefaultCycles = 20000;

using DecFrameFn = int16_t(ZODUVA_CALL*)(BitmapInfoHeader*, BitmapInfoHeader*, const uint8_t*, uint8_t*);
using CloseFn = int16_t(ZODUVA_CALL*)(void);

struct Library {
    void* handle = nullptr;
    DecFrameFn decFrame = nullptr;
    CloseFn close = nullptr;
};

// Loaded once and kept: only the modules it loads come and go.
const Library& StagedLibrary() {
    static const Library library = [] {
        Library loaded;
        const char* directory = std::getenv("ZODUVA_LIBRARY_DIR");
        const std::string path =
            (directory != nullptr ? std::string(directory) : std::string(ZODUVA_STAGE_DIR) + "/lib") +
            "/libzoduva32.so";
        loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded.handle != nullptr) {
            loaded.decFrame = reinterpret_cast<DecFrameFn>(dlsym(loaded.handle, "DecFrame"));
            loaded.close = reinterpret_cast<CloseFn>(dlsym(loaded.handle, "CloseFrameDecoder"));
        }
        return loaded;
    }();
    return library;
}

int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t sizePages = 0;
    int64_t residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * sysconf(_SC_PAGESIZE);
}

int64_t MeasuredCycles() {
    const char* text = std::getenv("ZODUVA_STREAM_CYCLES");
    const long long cycles = text != nullptr ? std::atoll(text) : 0;
    return cycles > 0 ? cycles : kDefaultCycles;
}

uint32_t ReadLe32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

bool IdIs(const std::vector<uint8_t>& bytes, size_t at, const char* id) {
    return std::memcmp(&bytes[at], id, 4) == 0;
}

// The first video frame of the sample AVI (its key frame): the first
// "##dc" chunk of the movi list. Empty when the file is not as expected.
std::vector<uint8_t> FirstSampleFrame() {
    std::ifstream file(std::string(ZODUVA_SAMPLE_DIR) + "/demo.avi", std::ios::binary);
    const std::vector<uint8_t> avi{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (avi.size() < 12 || !IdIs(avi, 0, "RIFF") || !IdIs(avi, 8, "AVI ")) return {};
    for (size_t chunk = 12; chunk + 12 <= avi.size();) {
        const size_t end = chunk + 8 + ReadLe32(avi, chunk + 4);
        if (end > avi.size()) return {};
        if (IdIs(avi, chunk, "LIST") && IdIs(avi, chunk + 8, "movi")) {
            for (size_t inner = chunk + 12; inner + 8 <= end;) {
                const size_t bytes = ReadLe32(avi, inner + 4);
                if (inner + 8 + bytes > end) return {};
                if (avi[inner + 2] == 'd' && avi[inner + 3] == 'c' && bytes > 0) {
                    return {avi.begin() + static_cast<std::ptrdiff_t>(inner + 8),
                            avi.begin() + static_cast<std::ptrdiff_t>(inner + 8 + bytes)};
                }
                inner += 8 + bytes + (bytes & 1);
            }
            return {};
        }
        chunk = end + (end & 1);
    }
    return {};
}

constexpr int32_t kSampleWidth = 176;
constexpr int32_t kSampleHeight = 144;
// Small enough that the uncompressed planes fit one frame.
constexpr int32_t kUndrWidth = 128;
constexpr int32_t kUndrHeight = 96;

// A 0x00 key frame at quality 0 (levels = samples) of a gradient: the
// planes in one zlib stream of stored blocks, then its Adler-32.
std::vector<uint8_t> UndrKeyFrame() {
    std::vector<uint8_t> planes;
    for (int32_t r = 0; r < kUndrHeight; ++r) {
        for (int32_t c = 0; c < kUndrWidth; ++c) planes.push_back(static_cast<uint8_t>(r + c));
    }
    planes.resize(planes.size() + 2 * static_cast<size_t>(kUndrWidth / 2) * (kUndrHeight / 2), 128);

    std::vector<uint8_t> frame{0x00, 0x00, kUndrWidth & 0xFF, kUndrWidth >> 8, kUndrHeight & 0xFF, kUndrHeight >> 8};
    frame.insert(frame.end(), {0x78, 0x01});
    for (size_t at = 0; at < planes.size();) {
        const size_t bytes = std::min<size_t>(planes.size() - at, 0xFFFF);
        const bool last = at + bytes == planes.size();
        const auto length = static_cast<uint16_t>(bytes);
        const auto complement = static_cast<uint16_t>(~length);
        frame.insert(frame.end(), {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(length & 0xFF),
                                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(complement & 0xFF),
                                   static_cast<uint8_t>(complement >> 8)});
        frame.insert(frame.end(), planes.begin() + static_cast<std::ptrdiff_t>(at),
                     planes.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        at += bytes;
    }
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t sample : planes) {
        a = (a + sample) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = b << 16 | a;
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(adler >> shift));
    return frame;
}

struct Stream {
    uint32_t fourcc;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> keyFrame;
};

enum class Mix { Alternating, H263Only, UndrOnly };

// Room for the largest target: 24-bit at 2x of the largest stream.
constexpr size_t kOutputBytes = 3 * size_t{2 * kSampleWidth} * (2 * kSampleHeight);

void StreamCycles(benchmark::State& state, Mix mix) {
    const Library& library = StagedLibrary();
    if (library.decFrame == nullptr || library.close == nullptr) {
        state.SkipWithError("libzoduva32.so not loadable");
        return;
    }
    const Stream h263{ZODUVA_FOURCC_H263, kSampleWidth, kSampleHeight, FirstSampleFrame()};
    const Stream undr{ZODUVA_FOURCC_UNDR, kUndrWidth, kUndrHeight, UndrKeyFrame()};
    if (h263.keyFrame.empty()) {
        state.SkipWithError("no key frame in samples/demo.avi");
        return;
    }
    std::vector<uint8_t> pixels(kOutputBytes);
    struct {
        BitmapInfoHeader header;
        RgbQuad palette[ZODUVA_PALETTE_ENTRIES];
    } target{};
    static constexpr uint16_t kBitCounts[] = {8, 16, 24};

    // Cycle i opens stream i: H.263 and UNDR in turn (for the mix that has
    // both), each through every bit count at 1x and at 2x.
    auto cycle = [&](int64_t i) {
        const bool useH263 = mix == Mix::H263Only || (mix == Mix::Alternating && i % 2 == 0);
        const Stream& stream = useH263 ? h263 : undr;
        const int64_t shape = (mix == Mix::Alternating ? i / 2 : i) % 6;
        const int32_t scale = shape % 2 == 0 ? 1 : 2;
        BitmapInfoHeader source{40, stream.width, stream.height, 1, 24, stream.fourcc,
                                static_cast<uint32_t>(stream.keyFrame.size()), 0, 0, 0, 0};
        target = {};
        target.header = BitmapInfoHeader{40, stream.width * scale, stream.height * scale, 1, kBitCounts[shape / 2],
                                         0, 0, 0, 0, 0, 0};
        const int16_t decoded = library.decFrame(&source, &target.header, stream.keyFrame.data(), pixels.data());
        const int16_t closed = library.close();
        return decoded == 0 && closed == 0;
    };

    const int64_t cycles = MeasuredCycles();
    int64_t before = 0;
    int64_t after = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < kWarmUpCycles; ++i) {
            if (!cycle(i)) {
                state.SkipWithError("a warm-up stream failed to decode or close");
                return;
            }
        }
        before = ResidentBytes();
        for (int64_t i = kWarmUpCycles; i < kWarmUpCycles + cycles; ++i) {
            if (!cycle(i)) {
                state.SkipWithError("a stream failed to decode or close");
                return;
            }
        }
        after = ResidentBytes();
    }
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["rss_after_warmup"] = static_cast<double>(before);
    state.counters["rss_growth"] = static_cast<double>(after - before);
    state.counters["growth_per_cycle"] = static_cast<double>(after - before) / static_cast<double>(cycles);
}

// The UNDR-only run comes first, while no H.263 stream has yet loaded
// anything of libavcodec's; --benchmark_filter runs any one alone.
BENCHMARK_CAPTURE(StreamCycles, undr_only, Mix::UndrOnly)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(StreamCycles, h263_only, Mix::H263Only)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(StreamCycles, alternating, Mix::Alternating)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
