// The output formats every conversion benchmark runs, as arguments: bit
// count, zoom (0 or 1), and 1 for RGB565.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

inline void OutputFormats(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bits", "zoom", "565"});
    for (int64_t zoom : {0, 1}) {
        b->Args({8, zoom, 0});
        b->Args({16, zoom, 0});
        b->Args({16, zoom, 1});
        b->Args({24, zoom, 0});
    }
}
