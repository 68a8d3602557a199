// The conversions as a host sees them: a full refresh through DecFrame of
// the staged library, with the scripted codec module handing it a random
// 352 x 288 picture and every macroblock marked on each call. The module
// decodes nothing, so what is timed is the library's own work per frame
// (the call, the codec contract, the walk and the kernels).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_formats.h"
#include "zoduva_constants.h"
#include "scripted_control.h"
#include "zoduva/zoduva32.h"

namespace {

constexpr int kWidth = zoduva::kMaxWidth;
constexpr int kHeight = zoduva::kMaxHeight;

using DecFrameFn = int16_t(ZODUVA_CALL*)(BitmapInfoHeader*, BitmapInfoHeader*, const uint8_t*, uint8_t*);
using CloseFn = int16_t(ZODUVA_CALL*)(void);

struct Host {
    void* library = nullptr;
    void* module = nullptr;
    DecFrameFn decFrame = nullptr;
    CloseFn close = nullptr;
    ScriptedControl* control = nullptr;
};

// The library and the module file it loads, both kept open: the module's
// control record then lives as long as the process.
const Host& StagedHost() {
    static const Host host = [] {
        Host loaded;
        const std::string directory = std::string(ZODUVA_STAGE_DIR) + "/full";
        loaded.library = dlopen((directory + "/libzoduva32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        loaded.module = dlopen((directory + "/hxdec_32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded.library == nullptr || loaded.module == nullptr) return loaded;
        loaded.decFrame = reinterpret_cast<DecFrameFn>(dlsym(loaded.library, "DecFrame"));
        loaded.close = reinterpret_cast<CloseFn>(dlsym(loaded.library, "CloseFrameDecoder"));
        auto controlOf = reinterpret_cast<ScriptedControlFunction>(dlsym(loaded.module, "Scripted_Control"));
        auto reset = reinterpret_cast<ScriptedResetFunction>(dlsym(loaded.module, "Scripted_Reset"));
        if (controlOf == nullptr || reset == nullptr) return loaded;
        reset();
        loaded.control = controlOf();
        return loaded;
    }();
    return host;
}

void FillPicture(ScriptedControl& control) {
    std::mt19937 random(1);
    for (int set = 0; set < 2; ++set) {
        for (auto& row : control.y[set]) {
            for (auto& sample : row) sample = static_cast<uint8_t>(random());
        }
        for (int32_t r = 0; r < ZODUVA_CHROMA_ROWS; ++r) {
            for (int32_t c = 0; c < kWidth / 2; ++c) {
                control.u[set][r][c] = static_cast<uint8_t>(random());
                control.v[set][r][c] = static_cast<uint8_t>(random());
            }
        }
    }
    control.pointRows = 1;
    control.changeMapBytes = (kWidth / 16) * (kHeight / 16);
    std::memset(control.changeMap, 1, sizeof control.changeMap);
}

// state.range(0): bit count; range(1): zoom; range(2): 1 for RGB565.
void DecFrameFullRefresh(benchmark::State& state) {
    const Host& host = StagedHost();
    if (host.decFrame == nullptr || host.control == nullptr) {
        state.SkipWithError("the staged library or its scripted module did not load");
        return;
    }
    FillPicture(*host.control);
    const auto bitCount = static_cast<uint16_t>(state.range(0));
    const auto scale = static_cast<int32_t>(1 + state.range(1));
    BitmapInfoHeader source{40, kWidth, kHeight, 1, 24, ZODUVA_FOURCC_H263, 0, 0, 0, 0, 0};
    struct {
        BitmapInfoHeader header;
        RgbQuad palette[256];
    } target{};
    target.header = BitmapInfoHeader{40, kWidth * scale, kHeight * scale, 1, bitCount,
                                     static_cast<uint32_t>(state.range(2) != 0 ? 3 : 0), 0, 0, 0, 0, 0};
    std::vector<uint8_t> out(static_cast<size_t>(bitCount / 8) * kWidth * scale * kHeight * scale);
    // A baseline H.263 picture header of an intra picture, then filler the
    // scripted module ignores.
    std::vector<uint8_t> frame(64, 0x5A);
    const uint8_t header[] = {0x00, 0x00, 0x80, 0x02, 0x08};
    std::memcpy(frame.data(), header, sizeof header);
    if (host.decFrame(&source, &target.header, frame.data(), out.data()) != 0) {
        state.SkipWithError("the opening frame failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.decFrame(&source, &target.header, frame.data(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    host.close();
}

BENCHMARK(DecFrameFullRefresh)->Apply(OutputFormats);

}  // namespace
