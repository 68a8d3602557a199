/*
 * Writes a FrameImage as a PNG or BMP file; both writers first run CheckFrameImage, so the pixel
 * bytes match width × height × bytes per pixel before anything is encoded. PNG goes through spng
 * into a memory buffer: palette frames as indexed PNGs, other depths widened by ToRgb24. BMP is
 * assembled byte by byte in a LittleEndianBuffer: file header, 40-byte info header, palette or
 * colour masks, then rows bottom-up, each padded to four bytes. Both build the whole file in
 * memory and only then call WriteFileAtomically, so a failed encode returns before any file is
 * touched.
 */
#include "image_writers.h"

#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "atomic_file.h"

namespace zoduva_tool {

// Non-positive sizes are refused first, so the casts to uint64_t below never see a negative value.
// The product is taken in 64 bits: 65535 × 65535 × 3 would overflow 32.
bool CheckFrameImage(const FrameImage& image, std::string& reason) {
    if (image.width <= 0 || image.height <= 0) {
        reason = "picture size " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                 " is empty";
        return false;
    }
    const uint64_t expected = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) *
                              static_cast<uint64_t>(image.BytesPerPixel());
    if (image.rows.size() != expected) {
        reason = "picture has " + std::to_string(image.rows.size()) + " bytes of pixels, " +
                 std::to_string(expected) + " expected";
        return false;
    }
    return true;
}

namespace {

// ---- PNG ----

struct SpngContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

struct MallocFree {
    void operator()(void* block) const { std::free(block); }
};

std::string SpngReason(int status) { return std::string("PNG encoder: ") + spng_strerror(status); }

}  // namespace

// Each spng step runs only while status is still 0, so the first failing call's code is the one
// SpngReason reports.
bool WritePng(const std::string& path, const FrameImage& image, std::string& error) {
    std::string reason;
    if (!CheckFrameImage(image, reason)) {
        error = WriteError(path, reason);
        return false;
    }
    std::unique_ptr<spng_ctx, SpngContextFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) {
        error = WriteError(path, "out of memory");
        return false;
    }
    const bool indexed = image.kind == PixelKind::Palette8;
    spng_ihdr header{};
    header.width = static_cast<uint32_t>(image.width);
    header.height = static_cast<uint32_t>(image.height);
    header.bit_depth = 8;
    header.color_type = indexed ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;

    // Encoding to a buffer keeps the finished PNG inside the context, to be taken out with
    // spng_get_png_buffer once the image is finalized.
    int status = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (status == 0) status = spng_set_ihdr(context.get(), &header);
    if (status == 0 && indexed) {
        spng_plte palette{};
        palette.n_entries = ZODUVA_PALETTE_ENTRIES;
        for (uint32_t i = 0; i < palette.n_entries; ++i) {
            palette.entries[i].red = image.palette[i].rgbRed;
            palette.entries[i].green = image.palette[i].rgbGreen;
            palette.entries[i].blue = image.palette[i].rgbBlue;
        }
        status = spng_set_plte(context.get(), &palette);
    }
    if (status == 0) {
        // The packed top-down rows are already PNG's layout for indices;
        // other depths are widened to RGB first.
        std::vector<uint8_t> rgb;
        const uint8_t* pixels = image.rows.data();
        size_t size = image.rows.size();
        if (!indexed) {
            rgb = image.ToRgb24();
            pixels = rgb.data();
            size = rgb.size();
        }
        // spng takes a non-const buffer but does not write to it.
        status = spng_encode_image(context.get(), const_cast<uint8_t*>(pixels), size, SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
    }
    if (status != 0) {
        error = WriteError(path, SpngReason(status));
        return false;
    }
    size_t length = 0;
    // The returned buffer is malloc'd and now owned here; MallocFree releases it with std::free on
    // every path, including after WriteFileAtomically.
    std::unique_ptr<void, MallocFree> png(spng_get_png_buffer(context.get(), &length, &status));
    if (!png || status != 0) {
        error = WriteError(path, SpngReason(status));
        return false;
    }
    return WriteFileAtomically(path, png.get(), length, error);
}

// ---- BMP ----

namespace {

// The BITMAPFILEHEADER that precedes a DIB in a .bmp file: 14 bytes on disk,
// little-endian, no padding (so never written as a struct).
struct BitmapFileHeader {
    // Never written as a struct: WriteBmp passes each field to the buffer in file order, so the
    // struct's own padding does not matter.
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// Each wider value is split low byte first. For example, U32(0xF800) goes out as the bytes 00 F8
// 00 00.
class LittleEndianBuffer {
public:
    explicit LittleEndianBuffer(size_t capacity) { bytes_.reserve(capacity); }
    void U8(uint8_t value) { bytes_.push_back(value); }
    void U16(uint16_t value) {
        U8(static_cast<uint8_t>(value));
        U8(static_cast<uint8_t>(value >> 8));
    }
    void U32(uint32_t value) {
        U16(static_cast<uint16_t>(value));
        U16(static_cast<uint16_t>(value >> 16));
    }
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void Bytes(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
    void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    const std::vector<uint8_t>& Data() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

bool WriteBmp(const std::string& path, const FrameImage& image, std::string& error) {
    std::string reason;
    if (!CheckFrameImage(image, reason)) {
        error = WriteError(path, reason);
        return false;
    }
    const int32_t bytesPerPixel = image.BytesPerPixel();
    const uint64_t rowBytes = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(bytesPerPixel);
    // BMP rows are padded to a multiple of four bytes. For example, width 5 at 3 bytes per pixel
    // gives 15 row bytes, a stride of 16, and 1 byte of padding.
    const uint64_t stride = (rowBytes + 3) & ~uint64_t{3};

    // Whatever follows the info header: the palette, or the three masks
    // that say RGB565 (16-bit BI_RGB means RGB555 and needs none).
    uint32_t tableBytes = 0;
    uint32_t compression = kBiRgb;
    if (image.kind == PixelKind::Palette8) {
        tableBytes = ZODUVA_PALETTE_ENTRIES * 4;
    } else if (image.kind == PixelKind::Rgb565) {
        tableBytes = 3 * 4;
        compression = kBiBitfields;
    }
    const uint32_t offBits = kFileHeaderBytes + kInfoHeaderBytes + tableBytes;
    const uint64_t imageBytes = stride * static_cast<uint64_t>(image.height);
    // bfSize must hold offBits + imageBytes in 32 bits. Comparing against max − offBits tests this
    // without the addition itself overflowing.
    if (imageBytes > std::numeric_limits<uint32_t>::max() - offBits) {
        error = WriteError(path, "picture too large for a BMP file");
        return false;
    }

    BitmapFileHeader file{};
    // Written low byte first by U16, this value puts 'B' then 'M' at the start of the file.
    file.bfType = 'B' | 'M' << 8;
    file.bfSize = offBits + static_cast<uint32_t>(imageBytes);
    file.bfOffBits = offBits;

    // Bottom-up rows with a positive height: the one orientation every
    // reader handles, old ones included.
    BitmapInfoHeader info{};
    info.biSize = kInfoHeaderBytes;
    info.biWidth = image.width;
    info.biHeight = image.height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<uint16_t>(bytesPerPixel * 8);
    info.biCompression = compression;
    info.biSizeImage = static_cast<uint32_t>(imageBytes);
    info.biClrUsed = image.kind == PixelKind::Palette8 ? ZODUVA_PALETTE_ENTRIES : 0;

    // Reserving bfSize bytes up front means the buffer never reallocates, since exactly that many
    // bytes are appended.
    LittleEndianBuffer out(file.bfSize);
    out.U16(file.bfType);
    out.U32(file.bfSize);
    out.U16(file.bfReserved1);
    out.U16(file.bfReserved2);
    out.U32(file.bfOffBits);

    out.U32(info.biSize);
    out.I32(info.biWidth);
    out.I32(info.biHeight);
    out.U16(info.biPlanes);
    out.U16(info.biBitCount);
    out.U32(info.biCompression);
    out.U32(info.biSizeImage);
    out.I32(info.biXPelsPerMeter);
    out.I32(info.biYPelsPerMeter);
    out.U32(info.biClrUsed);
    out.U32(info.biClrImportant);

    if (image.kind == PixelKind::Palette8) {
        for (const RgbQuad& entry : image.palette) {
            out.U8(entry.rgbBlue);
            out.U8(entry.rgbGreen);
            out.U8(entry.rgbRed);
            // Some readers take the fourth byte as alpha.
            out.U8(0);
        }
    } else if (image.kind == PixelKind::Rgb565) {
        // The bit-field masks for 5 bits of red, 6 of green and 5 of blue, matching the RGB565
        // words stored in the rows.
        out.U32(0xF800);
        out.U32(0x07E0);
        out.U32(0x001F);
    }

    // The frame's bytes are already DIB pixels (indices, little-endian
    // words, blue-green-red); only the row order and padding differ.
    const size_t padding = static_cast<size_t>(stride - rowBytes);
    // Rows are appended from the last picture row up, because a positive biHeight declares the
    // first stored row to be the bottom one.
    for (int32_t y = image.height - 1; y >= 0; --y) {
        out.Bytes(image.Row(y), static_cast<size_t>(rowBytes));
        out.Zeros(padding);
    }
    return WriteFileAtomically(path, out.Data().data(), out.Data().size(), error);
}

}  // namespace zoduva_tool
