// A stream of frames as one animation or video file, through FFmpeg's
// libraries. The container is chosen by the file's extension:
//
//   .gif   animated GIF; 8-bit frames keep the library's palette and dither
//   .apng  animated PNG, lossless RGB
//   .mkv   Matroska with FFV1, lossless RGB
//   .mp4   H.264 (MPEG-4 Part 2 where FFmpeg lacks libx264), 4:2:0 for
//          players' sake, so odd sizes grow by one edge column or row
//
// The file appears under its name only when Finish succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_image.h"

namespace zoduva_tool {

// True for the extensions above, in any letter case.
bool IsAnimationPath(const std::string& path);

class AnimationWriter {
public:
    // Null, with the reason in error, for an unknown extension, a size or
    // rate that is not positive, a missing encoder or a file that cannot
    // be created. Frames are timed in ticks of timeBaseNumerator /
    // timeBaseDenominator seconds (the input's time base); framesPerSecond
    // is the average rate, for encoders that plan by it.
    static std::unique_ptr<AnimationWriter> Open(const std::string& path, int32_t width, int32_t height,
                                                 int32_t timeBaseNumerator, int32_t timeBaseDenominator,
                                                 double framesPerSecond, std::string& error);
    // At a fixed rate: frame n at n / framesPerSecond seconds.
    static std::unique_ptr<AnimationWriter> Open(const std::string& path, int32_t width, int32_t height,
                                                 int32_t framesPerSecond, std::string& error);
    // Without a successful Finish, nothing is left behind.
    ~AnimationWriter();
    AnimationWriter(const AnimationWriter&) = delete;
    AnimationWriter& operator=(const AnimationWriter&) = delete;

    // Appends one frame of the size given to Open, of any pixel kind, shown
    // from pts (in the time base of Open) until the next frame's pts; a pts
    // not after the one before is moved one tick after it. Without a pts,
    // one tick after the frame before. After a failure the writer takes no
    // more frames.
    bool Add(const FrameImage& frame, int64_t pts, std::string& error);
    bool Add(const FrameImage& frame, std::string& error);
    // Drains the encoder, completes the file and puts it in place; the last
    // frame lasts until endPts (at least one tick). Fails when no frame was
    // added.
    bool Finish(int64_t endPts, std::string& error);
    bool Finish(std::string& error);

    // The size in the file: the frame size, or one more for .mp4 odd sizes.
    int32_t EncodedWidth() const;
    int32_t EncodedHeight() const;

private:
    struct State;
    explicit AnimationWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zoduva_tool
