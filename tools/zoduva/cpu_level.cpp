/*
 * Works out the level conversions run at: the highest vector level this CPU supports, lowered to
 * the level named in ZODUVA_CPU, with an error for a name not in kCpuLevels.
 */
#include "cpu_level.h"

#include <cstdlib>
#include <iterator>

namespace zoduva_tool {
namespace {

// What the library picks when nothing caps it (the same CPU checks).
int HighestLevel() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    // The avx512 level needs both extensions; each returned number indexes kCpuLevels.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) return 3;
    if (__builtin_cpu_supports("avx2")) return 2;
    if (__builtin_cpu_supports("sse2")) return 1;
#endif
    return 0;
}

}  // namespace

std::optional<std::string> ConversionLevel(std::string& error) {
    const int highest = HighestLevel();
    const char* asked = std::getenv("ZODUVA_CPU");
    // Unset or empty means no cap.
    if (asked == nullptr || *asked == '\0') return kCpuLevels[highest];
    for (int level = 0; level < static_cast<int>(std::size(kCpuLevels)); ++level) {
        // The match is exact, and a request can only lower the level: "avx512" (3) on an AVX2 CPU
        // (2) gives "avx2".
        if (std::string(asked) == kCpuLevels[level]) return kCpuLevels[level < highest ? level : highest];
    }
    error = "ZODUVA_CPU=" + std::string(asked) + " is not a conversion level: use c, sse2, avx2 or avx512 (or leave it unset)";
    return std::nullopt;
}

}  // namespace zoduva_tool
