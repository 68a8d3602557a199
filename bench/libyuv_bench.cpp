// The same full 352 x 288 refresh by libyuv, a general-purpose converter
// (BT.601 limited range, its fastest kernels), for comparison with
// zoduva's conversions. The colours differ; the work is comparable.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "peer_levels.h"
#include "zoduva_constants.h"

namespace {

constexpr int kWidth = zoduva::kMaxWidth;
constexpr int kHeight = zoduva::kMaxHeight;

// Random I420 planes from a fixed seed, so every run and every libyuv conversion reads the same
// samples; each chroma plane is 176 x 144, a quarter of the luma.
struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(kWidth * kHeight / 4);
    std::vector<uint8_t> v = std::vector<uint8_t>(kWidth * kHeight / 4);
    Planes() {
        std::mt19937 random(1);
        for (auto* plane : {&y, &u, &v}) {
            for (auto& sample : *plane) sample = static_cast<uint8_t>(random());
        }
    }
};

// Times one conversion per iteration into a packed buffer whose stride is exactly one output row;
// the planes are filled before the loop, so filling is never timed, and each iteration counts as
// one picture.
template <int BytesPerPixel, typename Convert>
void Run(benchmark::State& state, Convert convert) {
    const Planes planes;
    std::vector<uint8_t> out(static_cast<size_t>(BytesPerPixel) * kWidth * kHeight);
    for (auto _ : state) {
        convert(planes, out.data(), BytesPerPixel * kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void LibyuvRgb24(benchmark::State& state) {
    Run<3>(state, [](const Planes& p, uint8_t* out, int stride) {
        libyuv::I420ToRGB24(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, out, stride, kWidth, kHeight);
    });
}

void LibyuvRgb565(benchmark::State& state) {
    Run<2>(state, [](const Planes& p, uint8_t* out, int stride) {
        libyuv::I420ToRGB565(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, out, stride, kWidth, kHeight);
    });
}

void LibyuvRgb555(benchmark::State& state) {
    Run<2>(state, [](const Planes& p, uint8_t* out, int stride) {
        libyuv::I420ToARGB1555(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, out, stride, kWidth, kHeight);
    });
}

// 2x as zoduva makes it: every pixel twice side by side on every second
// output row. libyuv scales the planes to twice the width without a filter,
// then converts into every second row of the 2x buffer.
template <int BytesPerPixel, typename Convert>
void RunTwice(benchmark::State& state, Convert convert) {
    const Planes planes;
    // The planes scaled to twice the width but the same height: luma 704 x 288 and chroma 352 x
    // 144, hence chroma buffers a quarter of the luma's size.
    std::vector<uint8_t> y(4u * kWidth * kHeight / 2), u(y.size() / 4), v(y.size() / 4);
    std::vector<uint8_t> out(static_cast<size_t>(BytesPerPixel) * 4 * kWidth * kHeight);
    // Twice a 2x output row, so each converted row skips one: for 24-bit a 704-pixel row is 2112
    // bytes and the stride 4224, leaving every second row of the 576-row buffer untouched.
    const int stride = 2 * BytesPerPixel * 2 * kWidth;
    for (auto _ : state) {
        // The scaling stays inside the timed loop, since making the 2x picture costs libyuv this
        // step as well as the conversion.
        libyuv::I420Scale(planes.y.data(), kWidth, planes.u.data(), kWidth / 2, planes.v.data(), kWidth / 2, kWidth,
                          kHeight, y.data(), 2 * kWidth, u.data(), kWidth, v.data(), kWidth, 2 * kWidth, kHeight,
                          libyuv::kFilterNone);
        convert(y.data(), u.data(), v.data(), out.data(), stride);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void LibyuvRgb24Twice(benchmark::State& state) {
    RunTwice<3>(state, [](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int stride) {
        libyuv::J420ToRGB24(y, 2 * kWidth, u, kWidth, v, kWidth, out, stride, 2 * kWidth, kHeight);
    });
}

void LibyuvRgb565Twice(benchmark::State& state) {
    RunTwice<2>(state, [](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int stride) {
        libyuv::I420ToRGB565(y, 2 * kWidth, u, kWidth, v, kWidth, out, stride, 2 * kWidth, kHeight);
    });
}

void LibyuvRgb555Twice(benchmark::State& state) {
    RunTwice<2>(state, [](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int stride) {
        libyuv::I420ToARGB1555(y, 2 * kWidth, u, kWidth, v, kWidth, out, stride, 2 * kWidth, kHeight);
    });
}

// Each benchmark is registered under its function's name, which bench_main's comparison table
// rebuilds from the format name plus "Twice" at zoom 1; a renamed function drops out of that
// table.
BENCHMARK(LibyuvRgb24Twice);
BENCHMARK(LibyuvRgb565Twice);
BENCHMARK(LibyuvRgb555Twice);
BENCHMARK(LibyuvRgb24);
BENCHMARK(LibyuvRgb565);
BENCHMARK(LibyuvRgb555);

// libyuv's CPU mask for a level: the instruction sets above it left out.
int LibyuvMaskFor(const char* level) {
    // The AVX-512 family; clearing only these caps libyuv at AVX2.
    const int avx512 = libyuv::kCpuHasGFNI | libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                       libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI | libyuv::kCpuHasAVX512VBMI2 |
                       libyuv::kCpuHasAVX512VBITALG | libyuv::kCpuHasAVX512VPOPCNTDQ;
    // For "sse2" these are cleared too: libyuv ANDs the mask with the flags it detected, so
    // ~aboveSse2 keeps SSE2 and every flag not listed here.
    const int aboveSse2 = avx512 | libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 |
                          libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 | libyuv::kCpuHasF16C;
    if (std::strcmp(level, "c") == 0) return 1;  // libyuv's "no optimisation"
    if (std::strcmp(level, "sse2") == 0) return ~aboveSse2;
    return ~avx512;
}

// Each conversion again with libyuv held to zoduva's level ("...Capped").
const bool kCappedRegistered = [] {
    const char* level = zoduva_bench::CappedLevel();
    // Null unless ZODUVA_CPU names c, sse2 or avx2; then nothing is registered and bench_main
    // prints no capped columns.
    if (level == nullptr) return false;
    // Each capped name is a plain name plus "Capped", the suffix bench_main looks up for its
    // capped columns; each runs the same function.
    const std::pair<const char*, void (*)(benchmark::State&)> peers[] = {
        {"LibyuvRgb24TwiceCapped", LibyuvRgb24Twice}, {"LibyuvRgb565TwiceCapped", LibyuvRgb565Twice},
        {"LibyuvRgb555TwiceCapped", LibyuvRgb555Twice}, {"LibyuvRgb24Capped", LibyuvRgb24},
        {"LibyuvRgb565Capped", LibyuvRgb565},           {"LibyuvRgb555Capped", LibyuvRgb555}};
    for (const auto& [name, run] : peers) {
        benchmark::RegisterBenchmark(name, [run, level](benchmark::State& state) {
            // Set before the run so the conversions inside it are held to the level, and reset
            // with -1 afterwards so later benchmarks see every detected instruction set again.
            libyuv::MaskCpuFlags(LibyuvMaskFor(level));
            run(state);
            libyuv::MaskCpuFlags(-1);
        });
    }
    return true;
}();

}  // namespace
