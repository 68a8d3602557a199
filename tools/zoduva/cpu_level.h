// The conversion level the library runs at, as the tool tells it: the
// highest vector level this CPU has, capped by ZODUVA_CPU. The library reads
// ZODUVA_CPU itself and ignores a value it does not know; the tool refuses
// one, so that a mistyped level is never taken for a test of a lower one.
#pragma once

#include <optional>
#include <string>

namespace zoduva_tool {

// The levels in order, as ZODUVA_CPU names them.
inline constexpr const char* kCpuLevels[] = {"c", "sse2", "avx2", "avx512"};

// The level conversions run at; nullopt (with a message naming the levels)
// when ZODUVA_CPU holds something else.
std::optional<std::string> ConversionLevel(std::string& error);

}  // namespace zoduva_tool
