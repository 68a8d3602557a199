// The level ZODUVA_CPU caps zoduva's kernels at, for capping the peers the
// same way where they allow it (libyuv's CPU mask, libswscale's forced CPU
// flags): each peer then runs twice, at its best and at zoduva's level.
#pragma once

#include <cstdlib>
#include <cstring>

namespace zoduva_bench {

// "c", "sse2" or "avx2" when ZODUVA_CPU names a level below AVX-512; null
// otherwise (the peers' best is the comparison then).
inline const char* CappedLevel() {
    const char* level = std::getenv("ZODUVA_CPU");
    if (level == nullptr) return nullptr;
    for (const char* known : {"c", "sse2", "avx2"}) {
        if (std::strcmp(level, known) == 0) return known;
    }
    return nullptr;
}

}  // namespace zoduva_bench
