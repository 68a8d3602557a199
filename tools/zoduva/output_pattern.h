// Output names: a pattern with one frame-number field (frames/%05d.png) for
// one image per frame, or a single animation or video file.
#pragma once

#include <optional>
#include <string>

namespace zoduva_tool {

enum class ImageFormat { Png, Bmp };

// A pattern with exactly one %d, %Nd or %0Nd field ("%%" is a literal %).
// Expanded by the tool itself: the user's text never reaches a printf format.
class FramePattern {
public:
    static std::optional<FramePattern> Parse(const std::string& pattern, std::string& error);
    std::string Name(long long frame) const;
    ImageFormat Format() const { return format_; }

private:
    std::string before_;
    std::string after_;
    int width_ = 0;
    bool zeroPad_ = false;
    ImageFormat format_ = ImageFormat::Png;
};

bool HasFrameField(const std::string& output);
std::string LowerExtension(const std::string& path);

}  // namespace zoduva_tool
