#include "decode_session.h"

#include <algorithm>
#include <cstring>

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
    const int32_t scale = options_.zoom ? 2 : 1;
    target_.header.biWidth = source_.biWidth * scale;
    const int32_t height = source_.biHeight * scale;
    target_.header.biHeight = options_.topDown ? -height : height;
    const size_t bytes = static_cast<size_t>(options_.bitCount / 8) * static_cast<size_t>(std::max(target_.header.biWidth, 0)) *
                         static_cast<size_t>(std::max(height, 0));
    if (bytes != pixels_.size()) pixels_.assign(bytes, 0);
}

int16_t DecodeSession::Decode(const std::vector<uint8_t>& packet) {
    source_.biSizeImage = static_cast<uint32_t>(packet.size());
    if (options_.rgb565) target_.header.biCompression = kBitFields;
    // The buffer as it was before the call, in a copy kept across frames so
    // that measuring allocates nothing per frame.
    if (measure_) before_.assign(pixels_.begin(), pixels_.end());
    const int32_t width = source_.biWidth;
    const int32_t height = source_.biHeight;
    int16_t status = DecFrame(&source_, &target_.header, packet.data(), pixels_.data());
    if (source_.biWidth == width && source_.biHeight == height) {
        if (measure_ && Completed(status)) {
            MapUpdatedMacroblocks(before_);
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
    updatedMap_.assign(static_cast<size_t>(MacroblocksPerFrame()), Completed(status) ? 1 : 0);
    return status;
}

int64_t DecodeSession::MacroblocksPerFrame() const {
    return static_cast<int64_t>(std::max(source_.biWidth / kMacroblockSize, 0)) * std::max(source_.biHeight / kMacroblockSize, 0);
}

int64_t DecodeSession::UpdatedMacroblocks() const {
    return std::count(updatedMap_.begin(), updatedMap_.end(), uint8_t{1});
}

void DecodeSession::MapUpdatedMacroblocks(const std::vector<uint8_t>& before) {
    const int32_t scale = options_.zoom ? 2 : 1;
    const size_t rowBytes = static_cast<size_t>(target_.header.biWidth) * (options_.bitCount / 8);
    const size_t blockBytes = static_cast<size_t>(kMacroblockSize * scale) * (options_.bitCount / 8);
    const int32_t columns = source_.biWidth / kMacroblockSize;
    const int32_t rows = source_.biHeight / kMacroblockSize;
    const int32_t outRows = std::abs(target_.header.biHeight);
    // Bottom-up RGB555 keeps the top picture row in the last output row.
    const BitmapInfoHeader& header = target_.header;
    const bool bottomUp = header.biBitCount == 16 && header.biCompression == 0 && header.biHeight < 0;
    const int32_t band = kMacroblockSize * scale;
    updatedMap_.assign(static_cast<size_t>(std::max(columns, 0)) * static_cast<size_t>(std::max(rows, 0)), 0);
    for (int32_t p = 0; p < rows; ++p) {
        for (int32_t q = 0; q < columns; ++q) {
            bool changed = false;
            const int32_t firstRow = bottomUp ? outRows - (p + 1) * band : p * band;
            for (int32_t r = 0; r < band && !changed; ++r) {
                const int32_t outRow = firstRow + r;
                if (outRow < 0 || outRow >= outRows) continue;
                const size_t at = static_cast<size_t>(outRow) * rowBytes + static_cast<size_t>(q) * blockBytes;
                changed = std::memcmp(&before[at], &pixels_[at], blockBytes) != 0;
            }
            updatedMap_[static_cast<size_t>(p) * static_cast<size_t>(columns) + static_cast<size_t>(q)] = changed ? 1 : 0;
        }
    }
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
