// Memory handed to libswscale. It reads its source a few bytes past the end
// of a row and of the last row (up to 22 bytes at a width of 2), and writes
// wide stores into its destination: a buffer sized exactly for the picture
// is read past its end. FFmpeg's own frame allocation pads and aligns for
// that; every buffer the tool gives libswscale is such a frame.
#pragma once

#include <cstdint>
#include <string>

struct AVFrame;

namespace zoduva_tool {

// One frame of FFmpeg's allocation in a given pixel format and size,
// allocated again only when the size changes.
class SwscaleFrame {
public:
    explicit SwscaleFrame(int pixelFormat) : pixelFormat_(pixelFormat) {}
    ~SwscaleFrame();
    SwscaleFrame(const SwscaleFrame&) = delete;
    SwscaleFrame& operator=(const SwscaleFrame&) = delete;

    // False with the reason in error when the frame cannot be allocated.
    bool Reserve(int32_t width, int32_t height, std::string& error);
    // What sws_scale takes, and the first plane to fill (once reserved).
    const uint8_t* const* Data() const;
    const int* Linesize() const;
    uint8_t* const* MutableData();
    uint8_t* Plane() { return MutableData()[0]; }
    int Stride() const { return Linesize()[0]; }

private:
    int pixelFormat_;
    AVFrame* frame_ = nullptr;
};

}  // namespace zoduva_tool
