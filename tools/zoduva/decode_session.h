// A stream through the library, kept the way a host keeps it: the two
// records, one output buffer that lives across frames, and the pixels read
// back by what the target header says they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_image.h"
#include "video_input.h"
#include "zoduva/zoduva32.h"
#include "zoduva_constants.h"

namespace zoduva_tool {

struct OutputOptions {
    uint16_t bitCount = 24;  // 8, 16 or 24
    bool rgb565 = false;     // 16-bit: ask for RGB565 (the stream's first frame is RGB555)
    bool zoom = false;       // output at twice the picture size
    bool topDown = false;    // negative target height
    bool scanlines = false;  // 2x images keep the rows the library leaves unwritten
    int32_t level = 1;       // requested layer level, 1 to 127
    int32_t displayMode = 0;
};

// False, with "the picture is W x H; zoduva converts pictures up to 352 x
// 288" in error, for a picture larger than the library converts. Checked
// before any buffer is sized from a file's header.
bool PictureFitsTheLibrary(int32_t width, int32_t height, std::string& error);

// VideoInput::Open, refusing ("PATH: the picture is ...") a file whose
// header gives a picture the library does not convert: what convert, bench
// and play open their input with.
std::unique_ptr<VideoInput> OpenConvertibleInput(const std::string& path, std::string& error);

class OptionParser;

// The output options convert and play share (--bpp, --rgb565, --zoom,
// --scanlines, --level), from a parser that knows them. False with the
// reason for a bad value.
bool ReadOutputOptions(const OptionParser& parser, OutputOptions& options, std::string& error);

class DecodeSession {
public:
    DecodeSession(const VideoStreamInfo& stream, const OutputOptions& options);
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    // Hands one packet to DecFrame and returns its status.
    int16_t Decode(const std::vector<uint8_t>& packet);

    // 0 to 127: the call completed a frame (its pixels are in the buffer).
    static bool Completed(int16_t status) { return status >= 0 && status < zoduva::kResultNoPicture; }

    // The whole output buffer as DecFrame left it (zero before any frame).
    const std::vector<uint8_t>& Buffer() const { return pixels_; }

    // The picture in the buffer, top row first, read by the target header.
    // At 2x the rows the library leaves to the host show the picture row
    // above them, unless scanlines.
    FrameImage Image() const;

    // Macroblocks the last call converted (whether or not their pixels came
    // out different, so the same in every format); every macroblock when
    // the picture or the buffer's layout changed.
    int64_t UpdatedMacroblocks() const;

    // Which macroblocks of the picture (row by row, from the top left) the
    // last call updated, as UpdatedMacroblocks() counts them: 1 updated, 0 not.
    const std::vector<uint8_t>& UpdatedMap() const { return updatedMap_; }

    // The display mode of the following calls (source->biYPelsPerMeter).
    void SetDisplayMode(int32_t mode) { source_.biYPelsPerMeter = mode; }

    // Counting updates costs a copy of the buffer per frame: off for timing.
    void MeasureUpdates(bool measure) { measure_ = measure; }
    // Whole macroblocks of the picture as it is now.
    int64_t MacroblocksPerFrame() const;

private:
    // How the library lays pixels out in the buffer: RGB565 or not, and
    // bottom-up RGB555 (the top picture row in the last output row).
    struct Layout {
        bool rgb565 = false;
        bool bottomUp = false;
        bool operator==(const Layout&) const = default;
    };

    void FollowPictureSize();
    Layout CurrentLayout() const;
    int32_t BufferRowOf(int32_t pictureRow, bool bottomUp) const;
    int32_t Scale() const;     // 2 at 2x
    size_t RowBytes() const;   // one row of the buffer
    size_t MarkBytes() const;  // one macroblock's part of an output row
    void FollowLayout();
    template <typename Visit>
    void ForEachMarkRow(bool bottomUp, Visit visit);
    void MarkMacroblocks();
    void ReadMarks(bool completed, bool whole);

    struct TargetRecord {
        BitmapInfoHeader header;
        RgbQuad palette[ZODUVA_PALETTE_ENTRIES];
    };

    OutputOptions options_;
    BitmapInfoHeader source_{};
    TargetRecord target_{};
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t> updatedMap_;
    // The layout of the last completed frame; none before one.
    std::optional<Layout> layout_;
    // The bytes under the marks of the call in progress.
    std::vector<uint8_t> markedBytes_;
    bool marked_ = false;
    bool measure_ = true;
};

}  // namespace zoduva_tool
