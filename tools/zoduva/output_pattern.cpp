/*
 * Turns an output pattern such as frames/%05d.png into a FramePattern, then builds each frame's
 * file name from it. Parsing splits the text around its single frame-number field and takes PNG or
 * BMP from the extension after that field. HasFrameField tells a pattern apart from a single-file
 * name, and LowerExtension gives the lower-cased extension that Parse checks.
 */
#include "output_pattern.h"

#include <algorithm>
#include <cctype>

namespace zoduva_tool {

// Only a dot after the last slash counts, and the dot is kept: /tmp/A.PNG gives .png, while
// frames.d/out gives an empty extension.
std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// %% is stepped over as a literal, and a lone % at the very end is not a field because the loop
// stops one short. So 100%%.png has no field and a%d.png has one.
bool HasFrameField(const std::string& output) {
    for (size_t i = 0; i + 1 < output.size(); ++i) {
        if (output[i] != '%') continue;
        if (output[i + 1] == '%') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

std::optional<FramePattern> FramePattern::Parse(const std::string& pattern, std::string& error) {
    FramePattern parsed;
    std::string literal;
    bool found = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            literal += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        // Width digits follow the %, and a leading 0 asks for zero padding. The loop stops adding
        // digits at 100, so a long digit run stays small until the width > 20 check rejects it.
        size_t j = i + 1;
        const bool zero = j < pattern.size() && pattern[j] == '0';
        int width = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100) {
            width = width * 10 + (pattern[j] - '0');
            ++j;
        }
        // A second field, a missing d or a width over 20 all fail here. For %05d, j stops on the
        // d, the width is 5 and zero padding is set.
        if (found || j >= pattern.size() || pattern[j] != 'd' || width > 20) {
            error = "the output pattern " + pattern + " must hold exactly one frame number field such as %05d";
            return std::nullopt;
        }
        found = true;
        parsed.before_ = literal;
        literal.clear();
        parsed.width_ = width;
        parsed.zeroPad_ = zero;
        // i moves onto the d, so the loop's ++i resumes just after the field.
        i = j;
    }
    if (!found) {
        error = "the output pattern " + pattern + " has no frame number field such as %05d";
        return std::nullopt;
    }
    parsed.after_ = literal;
    // Only the text after the field decides the format, so frames.png/%d has no extension and is
    // rejected.
    const std::string extension = LowerExtension(parsed.after_);
    if (extension == ".png") {
        parsed.format_ = ImageFormat::Png;
    } else if (extension == ".bmp") {
        parsed.format_ = ImageFormat::Bmp;
    } else {
        error = "the output pattern " + pattern + " must end in .png or .bmp";
        return std::nullopt;
    }
    return parsed;
}

std::string FramePattern::Name(long long frame) const {
    std::string number = std::to_string(frame);
    // Padding only widens a number. With width 5 and zero padding, frame 42 becomes 00042 while
    // frame 123456 stays as it is; without the 0 flag, spaces pad instead.
    if (static_cast<int>(number.size()) < width_) {
        number.insert(0, static_cast<size_t>(width_) - number.size(), zeroPad_ ? '0' : ' ');
    }
    return before_ + number + after_;
}

}  // namespace zoduva_tool
