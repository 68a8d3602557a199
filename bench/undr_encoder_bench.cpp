// The UNDR encoder as zoduva encode drives it (a key frame every 50 frames,
// frames over the format's limits coded coarser) on noisy CIF pictures: a
// smooth scene with a moving square under a new grain every frame, the
// detail that prediction cannot remove and that makes the encoder search
// for a quantiser that fits. items_per_second is frames per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "undr_encoder.h"

namespace {

using namespace zoduva_undr;

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFrames = 8;

struct NoisyFrame {
    std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(kWidth / 2 * kHeight / 2);
    std::vector<uint8_t> v = std::vector<uint8_t>(kWidth / 2 * kHeight / 2);

    PictureView View() const {
        return PictureView{y.data(), u.data(), v.data(), kWidth, kWidth / 2, kWidth / 2, kWidth, kHeight};
    }
};

// Grain of -amplitude..amplitude on a gradient, a square moving 5 pixels a
// frame, and chroma stripes.
std::vector<NoisyFrame> NoisyClip(int32_t amplitude) {
    std::vector<NoisyFrame> frames(kFrames);
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> grain(-amplitude, amplitude);
    auto grainy = [&](int32_t value) { return static_cast<uint8_t>(std::clamp(value + grain(random), 0, 255)); };
    for (int32_t t = 0; t < kFrames; ++t) {
        NoisyFrame& frame = frames[static_cast<size_t>(t)];
        const int32_t squareX = 5 * t, squareY = 3 * t;
        for (int32_t r = 0; r < kHeight; ++r) {
            for (int32_t c = 0; c < kWidth; ++c) {
                const bool square = r >= squareY && r < squareY + 48 && c >= squareX && c < squareX + 48;
                frame.y[static_cast<size_t>(r * kWidth + c)] = grainy(square ? 220 - 2 * (r - squareY) : (r + c) * 255 / (kWidth + kHeight));
            }
        }
        for (int32_t r = 0; r < kHeight / 2; ++r) {
            for (int32_t c = 0; c < kWidth / 2; ++c) {
                frame.u[static_cast<size_t>(r * kWidth / 2 + c)] = grainy(128 + c % 32);
                frame.v[static_cast<size_t>(r * kWidth / 2 + c)] = grainy(140 - r % 24);
            }
        }
    }
    return frames;
}

// state.range(0): quality (of the finest layer); range(1): layers, each
// before the last 3 steps coarser, as zoduva encode --layers makes them.
void EncodeNoisyCif(benchmark::State& state) {
    const auto quality = static_cast<int32_t>(state.range(0));
    const auto layers = static_cast<int32_t>(state.range(1));
    const std::vector<NoisyFrame> frames = NoisyClip(8);
    const std::vector<int32_t> qualities = LayerQualities(quality, layers);
    EncoderSettings settings;
    settings.keyInterval = 50;
    settings.coarsenToFit = true;
    UndrEncoder encoder(settings);
    std::vector<uint8_t> frame;
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        const PictureView picture = frames[next++ % frames.size()].View();
        const EncodeStatus status =
            layers > 1 ? encoder.EncodeLayered(picture, qualities, frame) : encoder.Encode(picture, quality, frame);
        if (status != EncodeStatus::Ok) {
            state.SkipWithError(DescribeStatus(status));
            break;
        }
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())));
}

BENCHMARK(EncodeNoisyCif)
    ->ArgNames({"quality", "layers"})
    ->ArgsProduct({{0, 16, 31}, {1, 3, 12}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
