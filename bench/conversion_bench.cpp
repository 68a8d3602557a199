// Conversion speed: one full refresh of a 352 x 288 picture in each output
// format, at 1x and 2x, and a frame with a tenth of the macroblocks marked
// (the usual case: only changed macroblocks cost anything); and a memcpy of
// each format's output, the floor the conversion is measured against.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_formats.h"
#include "api/decoder_state.h"
#include "codec/codec_context.h"
#include "convert/conversion_driver.h"
#include "zoduva_constants.h"

namespace {

using namespace zoduva;

struct Picture {
    std::vector<uint8_t> y = std::vector<uint8_t>(kMaxWidth * kMaxHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(kMaxChromaWidth * kMaxChromaHeight);
    std::vector<uint8_t> v = std::vector<uint8_t>(kMaxChromaWidth * kMaxChromaHeight);
};

// A random picture behind PlaneSetA and a map with the given share marked.
Picture SetUpStream(double markedShare) {
    Picture picture;
    std::mt19937 random(1);
    for (auto* plane : {&picture.y, &picture.u, &picture.v}) {
        for (auto& sample : *plane) sample = static_cast<uint8_t>(random());
    }
    AllocateStreamBlocks(kMaxMacroblocks);
    gDecoderState.MacroblockCount = kMaxMacroblocks;
    gDecoderState.DisplayOff = gDecoderState.PrevDisplayOff = 0;
    // The walk reads no sample outside the picture the codec delivered.
    gCodecContext.Width = kMaxWidth;
    gCodecContext.Height = kMaxHeight;
    PlaneSet& set = *gCodecContext.PlaneSetA;
    for (int32_t r = 0; r < kMaxHeight; ++r) set.YRows[r] = picture.y.data() + r * kMaxWidth;
    for (int32_t r = 0; r < kMaxChromaHeight; ++r) {
        set.URows[r] = picture.u.data() + r * kMaxChromaWidth;
        set.VRows[r] = picture.v.data() + r * kMaxChromaWidth;
    }
    std::bernoulli_distribution marked(markedShare);
    for (int32_t i = 0; i < kMaxMacroblocks; ++i) gCodecContext.ChangeMap[i] = marked(random) ? 1 : 0;
    return picture;
}

// state.range(0): bit count; range(1): zoom; range(2): 1 for RGB565.
void ConvertPicture(benchmark::State& state, double markedShare) {
    const Picture picture = SetUpStream(markedShare);
    const auto bitCount = static_cast<uint16_t>(state.range(0));
    const auto zoom = static_cast<int32_t>(state.range(1));
    struct {
        BitmapInfoHeader header;
        RgbQuad palette[256];
    } target{};
    target.header = BitmapInfoHeader{40, kMaxWidth << zoom, kMaxHeight << zoom, 1, bitCount,
                                     static_cast<uint32_t>(state.range(2) != 0 ? 3 : 0), 0, 0, 0, 0, 0};
    gCodecContext.Zoom = zoom;
    ConfigureOutput(&target.header, zoom, gCodecContext.SignatureColour);
    std::vector<uint8_t> out(static_cast<size_t>(bitCount / 8) * (kMaxWidth << zoom) * (kMaxHeight << zoom));
    const ConversionRequest request = ConversionRequestOfTheFrame(0);
    for (auto _ : state) {
        ConvertFrame(&target.header, out.data(), request);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    ReleaseStreamBlocks();
}

void FullRefresh(benchmark::State& state) { ConvertPicture(state, 1.0); }
void TenthChanged(benchmark::State& state) { ConvertPicture(state, 0.1); }
// A grainy scene: most macroblocks change, in short runs.
void ThreeQuartersChanged(benchmark::State& state) { ConvertPicture(state, 0.75); }

// The floor a conversion is held against: a memcpy of as many bytes as the
// format's full refresh writes, from one buffer to another, both warm.
void OutputMemcpy(benchmark::State& state) {
    const auto bytesPerPixel = static_cast<size_t>(state.range(0) / 8);
    const auto zoom = static_cast<int32_t>(state.range(1));
    const size_t bytes = bytesPerPixel * (kMaxWidth << zoom) * (kMaxHeight << zoom);
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(FullRefresh)->Apply(OutputFormats);
BENCHMARK(OutputMemcpy)->Apply(OutputFormats);
BENCHMARK(TenthChanged)->Apply(OutputFormats);
BENCHMARK(ThreeQuartersChanged)->Apply(OutputFormats);

}  // namespace
