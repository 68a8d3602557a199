// The codec modules' exact change map: two CIF pictures compared
// macroblock by macroblock, none changed (every sample read) and every
// one changed at its first sample (the cheapest case).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "picture_store.h"

namespace {

using zoduva_module::PlaneView;

constexpr int32_t kWidth = 352, kHeight = 288;
// libavcodec's frames have wider rows than the picture (edges, alignment).
constexpr int32_t kLumaStride = 416, kChromaStride = 224;

struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(kLumaStride * kHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(kChromaStride * kHeight / 2);
    std::vector<uint8_t> v = std::vector<uint8_t>(kChromaStride * kHeight / 2);
    PlaneView View() const { return {y.data(), u.data(), v.data(), kLumaStride, kChromaStride, kChromaStride, kWidth, kHeight}; }
};

void ChangeMap(benchmark::State& state) {
    Planes before;
    std::mt19937 random(1);
    for (auto* plane : {&before.y, &before.u, &before.v}) {
        for (auto& sample : *plane) sample = static_cast<uint8_t>(random());
    }
    Planes after = before;
    const bool changed = state.range(0) != 0;
    if (changed) {
        for (int32_t r = 0; r < kHeight; r += 16) {
            for (int32_t c = 0; c < kWidth; c += 16) after.y[static_cast<size_t>(r) * kLumaStride + c] ^= 1;
        }
    }
    std::vector<uint8_t> map(396);
    const PlaneView a = before.View(), b = after.View();
    for (auto _ : state) {
        zoduva_module::MarkChangedMacroblocks(&a, b, map.data(), static_cast<int32_t>(map.size()));
        benchmark::DoNotOptimize(map.data());
    }
}

BENCHMARK(ChangeMap)->ArgName("changed")->Arg(0)->Arg(1);

}  // namespace
