/*
 * Owns one FFmpeg-allocated AVFrame, freed on destruction or before each reallocation, so the
 * buffers handed to libswscale carry FFmpeg's padding and alignment.
 */
#include "swscale_frames.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace zoduva_tool {

SwscaleFrame::~SwscaleFrame() { av_frame_free(&frame_); }

bool SwscaleFrame::Reserve(int32_t width, int32_t height, std::string& error) {
    // A frame of the same size is kept; the pixel format is fixed at construction.
    if (frame_ != nullptr && frame_->width == width && frame_->height == height) return true;
    av_frame_free(&frame_);
    frame_ = av_frame_alloc();
    if (frame_ == nullptr) {
        error = "out of memory";
        return false;
    }
    frame_->format = pixelFormat_;
    frame_->width = width;
    frame_->height = height;
    const int status = av_frame_get_buffer(frame_, 0);
    if (status < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, reason, sizeof reason);
        error = std::string("frame buffer: ") + reason;
        // Leaves frame_ null, so the next Reserve allocates afresh; Data and the other accessors
        // need a successful Reserve first.
        av_frame_free(&frame_);
        return false;
    }
    return true;
}

const uint8_t* const* SwscaleFrame::Data() const { return frame_->data; }
const int* SwscaleFrame::Linesize() const { return frame_->linesize; }
uint8_t* const* SwscaleFrame::MutableData() { return frame_->data; }

}  // namespace zoduva_tool
