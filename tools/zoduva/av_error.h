// FFmpeg's error codes as text, for the tool's one-line messages.
#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace zoduva_tool {

inline std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace zoduva_tool
