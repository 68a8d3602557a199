// The same full 352 x 288 refresh by libyuv, a general-purpose converter
// (BT.601 limited range, its fastest kernels), for comparison with
// zoduva's conversions. The colours differ; the work is comparable.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <random>
#include <vector>

namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;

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

BENCHMARK(LibyuvRgb24);
BENCHMARK(LibyuvRgb565);
BENCHMARK(LibyuvRgb555);

}  // namespace
