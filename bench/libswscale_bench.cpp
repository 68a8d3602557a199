// The same full 352 x 288 refresh by libswscale, FFmpeg's general-purpose
// converter (its default, fastest unscaled paths), for comparison with
// zoduva's conversions. The colours differ; the work is comparable.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <random>
#include <vector>

#include "peer_levels.h"
#include "zoduva_constants.h"

namespace {

constexpr int kWidth = zoduva::kMaxWidth;
constexpr int kHeight = zoduva::kMaxHeight;

// 0: BGR24 (24-bit), 1: RGB565, 2: RGB555, 3: BGR8 (3-3-2, no palette);
// range(1) 1: 2x as zoduva makes it, point-scaled to twice the width into
// every second row of the 2x buffer.
void LibswscaleConvert(benchmark::State& state) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_RGB555LE, AV_PIX_FMT_BGR8};
    const int bytesPerPixel[] = {3, 2, 2, 1};
    const auto which = static_cast<size_t>(state.range(0));
    const int scale = state.range(1) != 0 ? 2 : 1;
    SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, scale * kWidth, kHeight, formats[which],
                                         SWS_POINT, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("no conversion");
        return;
    }
    // Room past every plane and row: libswscale reads and writes a little
    // beyond the last pixel.
    std::vector<uint8_t> y(kWidth * kHeight + 64), u(kWidth * kHeight / 4 + 64), v(kWidth * kHeight / 4 + 64);
    std::mt19937 random(1);
    for (auto* plane : {&y, &u, &v}) {
        for (auto& sample : *plane) sample = static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> out(static_cast<size_t>(bytesPerPixel[which]) * kWidth * kHeight * scale * scale + 64);
    const uint8_t* sources[3] = {y.data(), u.data(), v.data()};
    const int sourceStrides[3] = {kWidth, kWidth / 2, kWidth / 2};
    uint8_t* targets[1] = {out.data()};
    const int targetStrides[1] = {bytesPerPixel[which] * kWidth * scale * scale};
    for (auto _ : state) {
        sws_scale(context, sources, sourceStrides, 0, kHeight, targets, targetStrides);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(LibswscaleConvert)->ArgNames({"bgr24_rgb565_rgb555_bgr8", "zoom"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

// libswscale's CPU flags for a level: those above it left out. libswscale
// picks its code when a context is made, so the flags are forced around it.
int SwscaleFlagsFor(const char* level) {
    av_force_cpu_flags(-1);
    const int all = av_get_cpu_flags();
    if (std::strcmp(level, "c") == 0) return 0;
    if (std::strcmp(level, "sse2") == 0) {
        return all & (AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV);
    }
    return all & ~(AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL);
}

// Each conversion again with libswscale held to zoduva's level
// ("LibswscaleConvertCapped/...").
const bool kCappedRegistered = [] {
    const char* level = zoduva_bench::CappedLevel();
    if (level == nullptr) return false;
    benchmark::RegisterBenchmark("LibswscaleConvertCapped",
                                 [level](benchmark::State& state) {
                                     av_force_cpu_flags(SwscaleFlagsFor(level));
                                     LibswscaleConvert(state);
                                     av_force_cpu_flags(-1);
                                 })
        ->ArgNames({"bgr24_rgb565_rgb555_bgr8", "zoom"})
        ->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
    return true;
}();

}  // namespace
