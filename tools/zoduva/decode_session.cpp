#include "decode_session.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "option_parser.h"
#include "zoduva_constants.h"

namespace zoduva_tool {

namespace {

using zoduva::kMacroblockSize;

// What the library names RGB565 in biCompression: anything but 0.
constexpr uint32_t kBitFields = 3;

}  // namespace

DecodeSession::DecodeSession(const VideoStreamInfo& stream, const OutputOptions& options) : options_(options) {
    source_.biSize = sizeof(BitmapInfoHeader);
    source_.biWidth = stream.width;
    source_.biHeight = stream.height;
    source_.biPlanes = 1;
    source_.biCompression = stream.fourcc;
    source_.biXPelsPerMeter = std::clamp(options.level, 1, 127) - 1;
    source_.biYPelsPerMeter = options.displayMode;
    target_.header.biSize = sizeof(BitmapInfoHeader);
    target_.header.biPlanes = 1;
    target_.header.biBitCount = options.bitCount;
    FollowPictureSize();
}

DecodeSession::~DecodeSession() { CloseFrameDecoder(); }

// The target follows the source's size (the library writes the decoded size
// back into it), and the buffer follows the target.
void DecodeSession::FollowPictureSize() {
    target_.header.biWidth = source_.biWidth * Scale();
    const int32_t height = source_.biHeight * Scale();
    target_.header.biHeight = options_.topDown ? -height : height;
    const size_t bytes = RowBytes() * static_cast<size_t>(std::max(height, 0));
    // A fresh buffer, black, even where the size in bytes stays: nothing of
    // the other size may show in what the library leaves.
    pixels_.assign(bytes, 0);
    layout_.reset();
}

int16_t DecodeSession::Decode(const std::vector<uint8_t>& packet) {
    source_.biSizeImage = static_cast<uint32_t>(packet.size());
    if (options_.rgb565) target_.header.biCompression = kBitFields;
    const int32_t width = source_.biWidth;
    const int32_t height = source_.biHeight;
    const std::optional<Layout> before = layout_;
    if (measure_) MarkMacroblocks();
    int16_t status = DecFrame(&source_, &target_.header, packet.data(), pixels_.data());
    if (source_.biWidth == width && source_.biHeight == height) {
        if (Completed(status)) FollowLayout();
        if (measure_) {
            // A new layout was converted whole (and the marks may sit where
            // it writes nothing).
            ReadMarks(Completed(status), Completed(status) && before != layout_);
        } else {
            updatedMap_.assign(static_cast<size_t>(MacroblocksPerFrame()), 0);
        }
        return status;
    }
    // The decoded picture has another size: the library wrote it into the
    // source record, but converted this frame into the target it was given
    // (the old size), and the stream's change map still has the
    // macroblocks of the size it was opened with. A picture changes size
    // only at a key frame, so the stream starts again at the new size with
    // this same frame, into a target and a buffer of that size.
    CloseFrameDecoder();
    FollowPictureSize();
    source_.biSizeImage = static_cast<uint32_t>(packet.size());
    status = DecFrame(&source_, &target_.header, packet.data(), pixels_.data());
    if (Completed(status)) FollowLayout();
    updatedMap_.assign(static_cast<size_t>(MacroblocksPerFrame()), Completed(status) ? 1 : 0);
    return status;
}

DecodeSession::Layout DecodeSession::CurrentLayout() const {
    const BitmapInfoHeader& header = target_.header;
    const bool sixteen = header.biBitCount == 16;
    // Bottom-up RGB555 keeps the top picture row in the last output row.
    return Layout{sixteen && header.biCompression != 0, sixteen && header.biCompression == 0 && header.biHeight < 0};
}

// The buffer row the library writes picture row y into (at 2x the upper
// row of the pair, counted from the top of the picture).
int32_t DecodeSession::BufferRowOf(int32_t pictureRow, bool bottomUp) const {
    const int32_t rows = std::abs(target_.header.biHeight);
    return bottomUp ? rows - 1 - Scale() * pictureRow : Scale() * pictureRow;
}

int32_t DecodeSession::Scale() const { return options_.zoom ? 2 : 1; }

size_t DecodeSession::RowBytes() const {
    return static_cast<size_t>(std::max(target_.header.biWidth, 0)) * static_cast<size_t>(options_.bitCount / 8);
}

// The bytes of one output row of one macroblock.
size_t DecodeSession::MarkBytes() const {
    return static_cast<size_t>(kMacroblockSize * Scale()) * static_cast<size_t>(options_.bitCount / 8);
}

// After the library changed the buffer's layout (RGB555 to RGB565, or its
// row order), the rows and columns it never writes (the strips outside the
// whole macroblocks; at 2x the rows left to the host) still hold pixels of
// the old layout: they become black again, as in a fresh buffer, so that
// they are the same in every frame whatever the first frames were.
void DecodeSession::FollowLayout() {
    const Layout now = CurrentLayout();
    if (layout_ == now) return;
    layout_ = now;
    const int32_t scale = Scale();
    const size_t rowBytes = RowBytes();
    const int32_t rows = std::abs(target_.header.biHeight);
    const int32_t wholeRows = std::max(source_.biHeight / kMacroblockSize, 0) * kMacroblockSize;
    const size_t written = std::min(rowBytes, static_cast<size_t>(std::max(source_.biWidth / kMacroblockSize, 0)) * MarkBytes());
    for (int32_t row = 0; row < rows && static_cast<size_t>(row + 1) * rowBytes <= pixels_.size(); ++row) {
        const int32_t fromTop = now.bottomUp ? rows - 1 - row : row;
        const bool pictureRow = fromTop % scale == 0 && fromTop / scale < wholeRows;
        uint8_t* at = pixels_.data() + static_cast<size_t>(row) * rowBytes;
        if (pictureRow) {
            std::memset(at + written, 0, rowBytes - written);
        } else {
            std::memset(at, 0, rowBytes);
        }
    }
}

int64_t DecodeSession::MacroblocksPerFrame() const {
    return static_cast<int64_t>(std::max(source_.biWidth / kMacroblockSize, 0)) * std::max(source_.biHeight / kMacroblockSize, 0);
}

int64_t DecodeSession::UpdatedMacroblocks() const {
    return std::count(updatedMap_.begin(), updatedMap_.end(), uint8_t{1});
}

// Which macroblocks the library converts, whatever their pixels come out
// as: before the call the first row the library would write of each whole
// macroblock is inverted bit by bit. A converted macroblock overwrites it
// with its own pixels (the old ones or new ones, never all of them the
// inverse of what was there); one left alone keeps the inverse, which is
// turned back. So the count is the same in every format.
template <typename Visit>
void DecodeSession::ForEachMarkRow(bool bottomUp, Visit visit) {
    const size_t bytes = MarkBytes();
    const size_t rowBytes = RowBytes();
    const int32_t columns = std::max(source_.biWidth / kMacroblockSize, 0);
    const int32_t rows = std::max(source_.biHeight / kMacroblockSize, 0);
    size_t index = 0;
    for (int32_t p = 0; p < rows; ++p) {
        const size_t rowStart = static_cast<size_t>(BufferRowOf(kMacroblockSize * p, bottomUp)) * rowBytes;
        for (int32_t q = 0; q < columns; ++q, ++index) {
            const size_t at = rowStart + static_cast<size_t>(q) * bytes;
            if (at + bytes <= pixels_.size()) visit(index, pixels_.data() + at, bytes);
        }
    }
}

void DecodeSession::MarkMacroblocks() {
    // Before the first picture of a size nothing is there to keep: it
    // converts whole.
    marked_ = layout_.has_value();
    if (!marked_) return;
    markedBytes_.resize(static_cast<size_t>(MacroblocksPerFrame()) * MarkBytes());
    ForEachMarkRow(layout_->bottomUp, [&](size_t index, uint8_t* row, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) {
            markedBytes_[index * bytes + i] = row[i];
            row[i] = static_cast<uint8_t>(~row[i]);
        }
    });
}

void DecodeSession::ReadMarks(bool completed, bool whole) {
    updatedMap_.assign(static_cast<size_t>(MacroblocksPerFrame()), completed && (whole || !marked_) ? 1 : 0);
    if (!marked_ || whole) return;
    // The layout is the one the marks were made in.
    ForEachMarkRow(layout_->bottomUp, [&](size_t index, uint8_t* row, size_t bytes) {
        bool kept = true;
        for (size_t i = 0; i < bytes && kept; ++i) kept = row[i] == static_cast<uint8_t>(~markedBytes_[index * bytes + i]);
        if (kept) std::memcpy(row, &markedBytes_[index * bytes], bytes);
        updatedMap_[index] = kept ? 0 : 1;
    });
}

bool PictureFitsTheLibrary(int32_t width, int32_t height, std::string& error) {
    if (width > ZODUVA_MAX_WIDTH || height > ZODUVA_MAX_HEIGHT) {
        error = "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                "; zoduva converts pictures up to " + std::to_string(ZODUVA_MAX_WIDTH) + " x " +
                std::to_string(ZODUVA_MAX_HEIGHT);
        return false;
    }
    return true;
}

std::unique_ptr<VideoInput> OpenConvertibleInput(const std::string& path, std::string& error) {
    auto input = VideoInput::Open(path, error);
    if (input && !PictureFitsTheLibrary(input->Info().width, input->Info().height, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    return input;
}

bool ReadOutputOptions(const OptionParser& parser, OutputOptions& options, std::string& error) {
    const std::string bpp = parser.Value("--bpp").value_or("24");
    if (bpp != "8" && bpp != "16" && bpp != "24") {
        error = "--bpp takes 8, 16 or 24";
        return false;
    }
    long long level = 1;
    if (!parser.Integer("--level", 1, 127, level, error)) return false;
    options.bitCount = static_cast<uint16_t>(std::stoi(bpp));
    options.rgb565 = parser.Has("--rgb565");
    options.zoom = parser.Has("--zoom");
    options.scanlines = parser.Has("--scanlines");
    options.level = static_cast<int32_t>(level);
    return true;
}

FrameImage DecodeSession::Image() const {
    FrameImage image;
    const BitmapInfoHeader& header = target_.header;
    image.width = header.biWidth;
    image.height = std::abs(header.biHeight);
    switch (header.biBitCount) {
        case 8: image.kind = PixelKind::Palette8; break;
        case 16: image.kind = header.biCompression == 0 ? PixelKind::Rgb555 : PixelKind::Rgb565; break;
        default: image.kind = PixelKind::Rgb24; break;
    }
    std::memcpy(image.palette.data(), target_.palette, sizeof target_.palette);
    const size_t rowBytes = static_cast<size_t>(image.width) * image.BytesPerPixel();
    image.rows.assign(pixels_.begin(), pixels_.begin() + static_cast<std::ptrdiff_t>(std::min(pixels_.size(), rowBytes * image.height)));
    image.rows.resize(rowBytes * image.height);
    // RGB555 with a negative height is stored from the bottom row up.
    if (image.kind == PixelKind::Rgb555 && header.biHeight < 0) {
        for (int32_t top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
            std::swap_ranges(image.rows.begin() + static_cast<std::ptrdiff_t>(top * rowBytes),
                             image.rows.begin() + static_cast<std::ptrdiff_t>((top + 1) * rowBytes),
                             image.rows.begin() + static_cast<std::ptrdiff_t>(bottom * rowBytes));
        }
    }
    // At 2x the library writes only the rows that hold a picture row: the
    // even rows counted from the top of the picture (also for bottom-up
    // RGB555, once turned the right way up). Each other row shows the one
    // above it.
    if (options_.zoom && !options_.scanlines) {
        for (int32_t y = 1; y < image.height; y += 2) {
            std::memcpy(image.rows.data() + static_cast<size_t>(y) * rowBytes,
                        image.rows.data() + static_cast<size_t>(y - 1) * rowBytes, rowBytes);
        }
    }
    return image;
}

}  // namespace zoduva_tool
