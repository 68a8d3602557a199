// Small pieces of the tool's messages, shared by its commands.
#pragma once

#include <string>

namespace zoduva_tool {

// "1 frame", "2 frames".
inline std::string Plural(long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace zoduva_tool
