// The tool's output files, read back by decoders other than the writers'
// own: libpng for PNG, a header parser here and libavcodec for BMP, and
// libavformat/libavcodec for the animations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <png.h>
#include <stdlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "animation_writer.h"
#include "output_pattern.h"
#include "atomic_file.h"
#include "frame_image.h"
#include "image_writers.h"

namespace zoduva_tool {
namespace {

namespace fs = std::filesystem;

// Gives a readable name for a pixel kind, used in test parameter names; any value outside the four
// gives "?".
const char* KindName(PixelKind kind) {
    switch (kind) {
        case PixelKind::Palette8: return "Palette8";
        case PixelKind::Rgb555: return "Rgb555";
        case PixelKind::Rgb565: return "Rgb565";
        case PixelKind::Rgb24: return "Rgb24";
    }
    return "?";
}

// Spreads every input bit over the result with xor-shifts and odd multiplies, so consecutive
// inputs give unrelated values.
uint32_t Mix(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    return value ^ value >> 16;
}

// Unrelated neighbouring pixels, so that a swapped channel, a flipped or
// shifted row or a lost padding byte shows; seed makes frames differ.
FrameImage NoiseFrame(PixelKind kind, int32_t width, int32_t height, uint32_t seed) {
    FrameImage image;
    image.width = width;
    image.height = height;
    image.kind = kind;
    // The pixels are packed tightly, width times height times the kind's bytes per pixel, with no
    // row padding.
    image.rows.resize(static_cast<size_t>(width) * height * image.BytesPerPixel());
    for (size_t i = 0; i < image.rows.size(); ++i) {
        // Each byte is the low eight bits of Mix applied to its index, scaled by a fixed odd
        // multiplier, plus seed.
        image.rows[i] = static_cast<uint8_t>(Mix(static_cast<uint32_t>(i) * 2654435761u + seed));
    }
    if (kind == PixelKind::Rgb555) {
        // The library leaves the unused top bit clear.
        for (size_t i = 1; i < image.rows.size(); i += 2) image.rows[i] &= 0x7F;
    }
    // The palette is filled for every kind, not only Palette8; entry 10, for instance, gets 70,
    // 245, 80 and 0x33.
    for (uint32_t i = 0; i < image.palette.size(); ++i) {
        // Distinct entries with every channel in use.
        image.palette[i] = RgbQuad{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                                   static_cast<uint8_t>(i ^ 0x5A), 0x33};
    }
    return image;
}

// Smooth 24-bit pictures for the lossy paths: gentle enough for 4:2:0
// chroma, different enough per channel to show a swap.
FrameImage GradientFrame(int32_t width, int32_t height, uint32_t seed) {
    FrameImage image;
    image.width = width;
    image.height = height;
    image.kind = PixelKind::Rgb24;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Pixels are stored blue, green, red. Pixel (3, 2) of seed 1 is blue 70, green 32, red
            // 38. Past 39 rows or columns the uint8_t cast wraps.
            image.rows.push_back(static_cast<uint8_t>(40 + 30 * seed));  // blue
            image.rows.push_back(static_cast<uint8_t>(20 + 6 * y));      // green
            image.rows.push_back(static_cast<uint8_t>(20 + 6 * x));      // red
        }
    }
    return image;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Returns the file's bytes, or an empty vector when the file cannot be opened.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in the string's own buffer with a unique suffix and creates
        // the directory, so concurrent runs get separate directories.
        std::string pattern = (fs::temp_directory_path() / "zoduva-writers-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
    // Everything in the directory: finished files and any leftover temporary.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // The names are sorted so a listing can be compared with a vector written in order.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// ---- the temporary-then-rename helper ----

TEST_F(WritersTest, AtomicFileAppearsOnlyOnCommit) {
    const std::string path = PathOf("out.bin");
    std::string error;
    {
        AtomicFile file;
        // Open creates a temporary beside the target; the writes go there, not to path.
        ASSERT_TRUE(file.Open(path, error)) << error;
        ASSERT_TRUE(file.Write("abc", 3, error)) << error;
        EXPECT_FALSE(fs::exists(path));
        // The temporary lives in the target's own directory, so the final rename stays within one
        // directory.
        EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), dir_);
        ASSERT_TRUE(file.Commit(error)) << error;
    }
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{'a', 'b', 'c'}));

    {
        std::unique_ptr<AtomicFile> abandoned = AtomicFile::Create(path, error);
        ASSERT_NE(abandoned, nullptr) << error;
        ASSERT_TRUE(abandoned->Write("zzzz", 4, error)) << error;
        // While the abandoned writer is alive, both the committed file and its temporary are
        // listed.
        EXPECT_EQ(Listing().size(), 2u);
    }
    // Destroying the AtomicFile without Commit deleted the temporary and left the old contents in
    // place.
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// An output that is a symbolic link or no regular file: the link is
// followed and stays a link; a FIFO is written into and stays a FIFO (both
// were replaced by a regular file, and the FIFO's reader got nothing).
TEST_F(WritersTest, AtomicFileFollowsLinksAndWritesIntoFifos) {
    std::string error;
    const std::string target = PathOf("target.bin"), link = PathOf("link.bin");
    // The link's target is relative, so it resolves against the link's own directory.
    fs::create_symlink("target.bin", link);
    ASSERT_TRUE(WriteFileAtomically(link, "abc", 3, error)) << error;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // Writing through the link replaced the target's contents, not the link itself, and no
    // temporary remains.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link.bin", "target.bin"})) << "no temporary left";

    const std::string fifo = PathOf("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader runs on its own
    // thread and is joined after the write.
    std::thread reader([&] { received = ReadFile(fifo); });
    const bool written = WriteFileAtomically(fifo, "fifo", 4, error);
    reader.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(received, (std::vector<uint8_t>{'f', 'i', 'f', 'o'}));
    // The FIFO is still a FIFO afterwards: nothing was renamed over it.
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

}

// ---- PNG ----

struct ImageCase {
    PixelKind kind;
    int32_t width;
    int32_t height;
};

// Builds names such as Rgb565_17x5; gtest parameter names may contain only letters, digits and
// underscores.
std::string ImageCaseName(const ::testing::TestParamInfo<ImageCase>& info) {
    return std::string(KindName(info.param.kind)) + "_" + std::to_string(info.param.width) + "x" +
           std::to_string(info.param.height);
}

// Width 17 gives a row byte count that is not a multiple of four in every kind (17, 34, 51), which
// exercises BMP padding; 16 x 16 needs none; 1 x 1 is the smallest picture.
const ImageCase kImageCases[] = {
    {PixelKind::Palette8, 17, 5}, {PixelKind::Palette8, 16, 16}, {PixelKind::Rgb555, 17, 5},
    {PixelKind::Rgb555, 16, 16},  {PixelKind::Rgb565, 17, 5},    {PixelKind::Rgb565, 16, 16},
    {PixelKind::Rgb24, 17, 5},    {PixelKind::Rgb24, 16, 16},    {PixelKind::Rgb24, 1, 1},
};

// Each TEST_P runs with a fresh scratch directory from WritersTest and one ImageCase.
class ImageRoundTrip : public WritersTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageRoundTrip, PngDecodesToTheFramesColours) {
    const FrameImage image = NoiseFrame(GetParam().kind, GetParam().width, GetParam().height, 1);
    const std::string path = PathOf("frame.png");
    std::string error;
    ASSERT_TRUE(WritePng(path, image, error)) << error;
    EXPECT_EQ(Listing(), std::vector<std::string>{"frame.png"});

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // libpng's simplified API reads the header first, so the file's own format can be checked
    // before a conversion is requested.
    ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
    EXPECT_EQ(png.width, static_cast<uint32_t>(image.width));
    EXPECT_EQ(png.height, static_cast<uint32_t>(image.height));
    const bool indexed = image.kind == PixelKind::Palette8;
    // The colormap flag must be set for Palette8 and only for it, and no kind may carry alpha.
    EXPECT_EQ((png.format & PNG_FORMAT_FLAG_COLORMAP) != 0, indexed);
    EXPECT_EQ((png.format & PNG_FORMAT_FLAG_ALPHA) != 0, false);
    if (indexed) {
        EXPECT_EQ(png.colormap_entries, 256u);
    }
    // Asking for PNG_FORMAT_RGB makes libpng expand any stored form to packed 8-bit RGB, which is
    // then compared byte for byte with ToRgb24.
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) << png.message;
    EXPECT_EQ(rgb, image.ToRgb24());
}

// The palette PNG keeps the library's indices, not just their colours.
TEST_F(WritersTest, PalettePngKeepsIndicesAndPaletteOrder) {
    const FrameImage image = NoiseFrame(PixelKind::Palette8, 17, 5, 2);
    const std::string path = PathOf("indices.png");
    std::string error;
    ASSERT_TRUE(WritePng(path, image, error)) << error;

    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // libpng reports errors by longjmp back to this point; the handler closes the file, frees the
    // structures and fails the test.
    if (setjmp(png_jmpbuf(reader))) {
        std::fclose(in);
        png_destroy_read_struct(&reader, &info, nullptr);
        FAIL() << "libpng could not read " << path;
    }
    png_init_io(reader, in);
    // PNG_TRANSFORM_IDENTITY keeps the stored palette indices instead of expanding them to
    // colours.
    png_read_png(reader, info, PNG_TRANSFORM_IDENTITY, nullptr);
    std::fclose(in);

    EXPECT_EQ(png_get_color_type(reader, info), PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png_get_bit_depth(reader, info), 8);
    png_colorp palette = nullptr;
    int entries = 0;
    // png_get_PLTE returns the PLTE flag only when that chunk is present.
    ASSERT_EQ(png_get_PLTE(reader, info, &palette, &entries), static_cast<png_uint_32>(PNG_INFO_PLTE));
    ASSERT_EQ(entries, 256);
    for (int i = 0; i < entries; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(palette[i].red, image.palette[i].rgbRed);
        EXPECT_EQ(palette[i].green, image.palette[i].rgbGreen);
        EXPECT_EQ(palette[i].blue, image.palette[i].rgbBlue);
    }
    png_bytepp rows = png_get_rows(reader, info);
    for (int32_t y = 0; y < image.height; ++y) {
        // Each stored row is the indices themselves, one byte per pixel, and must equal the source
        // row.
        EXPECT_EQ(std::vector<uint8_t>(rows[y], rows[y] + image.width),
                  std::vector<uint8_t>(image.Row(y), image.Row(y) + image.width))
            << "row " << y;
    }
    png_destroy_read_struct(&reader, &info, nullptr);
}

// ---- BMP ----

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    // Reads 32 bits little-endian; the top byte is widened to uint32_t first, so shifting it by 24
    // cannot overflow int.
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                 static_cast<uint32_t>(bytes[at + 3]) << 24);
}
uint16_t U16At(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A colour component under a DIB bit mask, widened to 8 bits by repeating
// its top bits.
uint8_t MaskedComponent(uint32_t pixel, uint32_t mask) {
    // The mask must be non-zero, or this loop never ends; shift ends at the mask's lowest set bit
    // and bits counts its width.
    int shift = 0;
    while ((mask >> shift & 1) == 0) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits) & 1) != 0) ++bits;
    uint32_t value = (pixel & mask) >> shift;
    uint32_t wide = 0;
    // The value is repeated until at least 8 bits are filled, then the top 8 are kept. Mask 0x07E0
    // holding 45: 45 << 6 | 45 = 2925 over 12 bits, shifted right by 6 x 2 - 8 = 4, gives 182. A
    // 5-bit 31 gives 255.
    for (int filled = 0; filled < 8; filled += bits) wide = wide << bits | value;
    return static_cast<uint8_t>(wide >> (bits * ((8 + bits - 1) / bits) - 8));
}

TEST_P(ImageRoundTrip, BmpHeadersAndRowsAreThoseOfABottomUpDib) {
    const FrameImage image = NoiseFrame(GetParam().kind, GetParam().width, GetParam().height, 3);
    const std::string path = PathOf("frame.bmp");
    std::string error;
    ASSERT_TRUE(WriteBmp(path, image, error)) << error;
    const std::vector<uint8_t> bmp = ReadFile(path);
    ASSERT_GE(bmp.size(), 54u);

    const uint16_t bitCount = static_cast<uint16_t>(image.BytesPerPixel() * 8);
    // Rows round up to a multiple of four bytes: for 17 pixels, 51 bytes at 24 bits are stored in
    // 52, 34 at 16 bits in 36, and 17 at 8 bits in 20.
    const size_t stride = (static_cast<size_t>(image.width) * bitCount / 8 + 3) / 4 * 4;
    const bool indexed = image.kind == PixelKind::Palette8;
    const bool bitfields = image.kind == PixelKind::Rgb565;
    // Palette8 carries 256 four-byte palette entries, Rgb565 three 32-bit masks, the others
    // nothing; adding the 14-byte file header and 40-byte info header gives 1078, 66 or 54.
    const size_t tableBytes = indexed ? 1024 : bitfields ? 12 : 0;
    const size_t offBits = 14 + 40 + tableBytes;

    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(U32At(bmp, 2), bmp.size());               // bfSize
    EXPECT_EQ(U32At(bmp, 6), 0u);                        // bfReserved1, 2
    EXPECT_EQ(U32At(bmp, 10), offBits);                  // bfOffBits
    EXPECT_EQ(U32At(bmp, 14), 40u);                      // biSize
    EXPECT_EQ(static_cast<int32_t>(U32At(bmp, 18)), image.width);
    EXPECT_EQ(static_cast<int32_t>(U32At(bmp, 22)), image.height);  // positive: bottom-up
    EXPECT_EQ(U16At(bmp, 26), 1);                        // biPlanes
    EXPECT_EQ(U16At(bmp, 28), bitCount);
    EXPECT_EQ(U32At(bmp, 30), bitfields ? 3u : 0u);      // BI_BITFIELDS or BI_RGB
    // biSizeImage is the padded size, for example 52 x 5 = 260 for a 17 x 5 Rgb24 picture.
    EXPECT_EQ(U32At(bmp, 34), stride * image.height);    // biSizeImage
    EXPECT_EQ(U32At(bmp, 46), indexed ? 256u : 0u);      // biClrUsed
    // The file must end right after the last padded row, with no trailing bytes.
    ASSERT_EQ(bmp.size(), offBits + stride * image.height);

    // 16-bit BI_RGB is defined as 5-5-5.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bitfields) {
        // With BI_BITFIELDS, the red, green and blue masks follow the info header at offset 54.
        for (int i = 0; i < 3; ++i) masks[i] = U32At(bmp, 54 + 4 * static_cast<size_t>(i));
        EXPECT_EQ(masks[0], 0xF800u);
        EXPECT_EQ(masks[1], 0x07E0u);
        EXPECT_EQ(masks[2], 0x001Fu);
    }

    const std::vector<uint8_t> expected = image.ToRgb24();
    std::vector<uint8_t> decoded;
    for (int32_t y = 0; y < image.height; ++y) {
        // Because a positive height means bottom-up, picture row y is stored height - 1 - y rows
        // into the pixel data.
        const size_t row = offBits + stride * static_cast<size_t>(image.height - 1 - y);
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &bmp[row + static_cast<size_t>(x) * bitCount / 8];
            if (indexed) {
                // Palette entries are stored blue, green, red, reserved, so bytes 2, 1 and 0 give
                // red, green and blue.
                const uint8_t* entry = &bmp[54 + 4 * static_cast<size_t>(p[0])];
                decoded.insert(decoded.end(), {entry[2], entry[1], entry[0]});
            } else if (bitCount == 16) {
                const uint32_t word = static_cast<uint32_t>(p[0] | p[1] << 8);
                decoded.insert(decoded.end(), {MaskedComponent(word, masks[0]), MaskedComponent(word, masks[1]),
                                               MaskedComponent(word, masks[2])});
            } else {
                // 24-bit pixels are stored blue, green, red.
                decoded.insert(decoded.end(), {p[2], p[1], p[0]});
            }
        }
        // Every byte from the end of a row's pixels up to the stride must be zero.
        for (size_t pad = static_cast<size_t>(image.width) * bitCount / 8; pad < stride; ++pad) {
            EXPECT_EQ(bmp[row + pad], 0) << "padding of row " << y;
        }
    }
    EXPECT_EQ(decoded, expected);
}

// FFmpeg's BMP decoder stands for the viewers: it must see the frame's top
// row first and the frame's own pixel layout.
TEST_P(ImageRoundTrip, BmpReadsRightWayUpInFfmpeg) {
    const FrameImage image = NoiseFrame(GetParam().kind, GetParam().width, GetParam().height, 4);
    const std::string path = PathOf("frame.bmp");
    std::string error;
    ASSERT_TRUE(WriteBmp(path, image, error)) << error;
    std::vector<uint8_t> bmp = ReadFile(path);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_BMP);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(bmp.size())), 0);
    std::copy(bmp.begin(), bmp.end(), packet->data);
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
    ASSERT_EQ(avcodec_receive_frame(decoder, frame), 0);

    // The array is indexed by PixelKind's numeric value, so its order must follow the enum's:
    // Palette8, Rgb555, Rgb565, Rgb24.
    const AVPixelFormat expectedFormat[] = {AV_PIX_FMT_PAL8, AV_PIX_FMT_RGB555LE, AV_PIX_FMT_RGB565LE,
                                            AV_PIX_FMT_BGR24};
    EXPECT_EQ(frame->format, expectedFormat[static_cast<int>(image.kind)]);
    EXPECT_EQ(frame->width, image.width);
    EXPECT_EQ(frame->height, image.height);
    const size_t rowBytes = static_cast<size_t>(image.width) * image.BytesPerPixel();
    for (int32_t y = 0; y < image.height; ++y) {
        // FFmpeg's frame is top-down with its own linesize, so matching row y byte for byte shows
        // the bottom-up file was read the right way up.
        const uint8_t* decodedRow = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        EXPECT_EQ(std::vector<uint8_t>(decodedRow, decodedRow + rowBytes),
                  std::vector<uint8_t>(image.Row(y), image.Row(y) + rowBytes))
            << "row " << y;
    }
    if (image.kind == PixelKind::Palette8) {
        // FFmpeg keeps a PAL8 palette in data[1] as native 32-bit ARGB; masking with 0xFFFFFF
        // drops the alpha before the comparison with red, green and blue.
        const auto* palette = reinterpret_cast<const uint32_t*>(frame->data[1]);
        for (size_t i = 0; i < 256; ++i) {
            const RgbQuad& entry = image.palette[i];
            EXPECT_EQ(palette[i] & 0xFFFFFFu,
                      static_cast<uint32_t>(entry.rgbRed << 16 | entry.rgbGreen << 8 | entry.rgbBlue))
                << "entry " << i;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageRoundTrip, ::testing::ValuesIn(kImageCases), ImageCaseName);

// ---- animations ----

struct DecodedVideo {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::vector<uint8_t>> rgbFrames;  // RGB24, packed
    std::vector<double> seconds;                  // presentation times
};

// Decodes every frame of the file's video stream to packed RGB24.
::testing::AssertionResult DecodeVideo(const std::string& path, DecodedVideo& video) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        return ::testing::AssertionFailure() << "libavformat cannot open " << path;
    }
    // The guards close the input and free the decoder on every return path, including the early
    // failures.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> formatGuard(&format, avformat_close_input);
    if (avformat_find_stream_info(format, nullptr) < 0) return ::testing::AssertionFailure() << "no stream info";
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) return ::testing::AssertionFailure() << "no video stream";
    AVStream* stream = format->streams[index];
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> decoderGuard(&decoder, avcodec_free_context);
    // The stream's parameters are copied to the decoder before it is opened.
    avcodec_parameters_to_context(decoder, stream->codecpar);
    if (avcodec_open2(decoder, codec, nullptr) != 0) return ::testing::AssertionFailure() << "no decoder";

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    // Collects every frame the decoder has ready; receive stops returning 0 once it needs more
    // input or has been drained.
    auto drain = [&]() {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            video.width = frame->width;
            video.height = frame->height;
            // The cached context is reused while size and format stay the same, and rebuilt
            // otherwise.
            scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                          static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                          AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            std::vector<uint8_t> rgb(static_cast<size_t>(frame->width) * frame->height * 3);
            uint8_t* target[1] = {rgb.data()};
            // The target rows are packed, with a stride of width x 3.
            const int targetStride[1] = {frame->width * 3};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, target, targetStride);
            video.rgbFrames.push_back(std::move(rgb));
            // Presentation time in seconds is best_effort_timestamp in stream units times the
            // stream's time base: 3 units of 1/1000 give 0.003.
            video.seconds.push_back(static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) == 0) {
        // Packets of other streams are dropped, and frames are drained after every packet so none
        // pile up in the decoder.
        if (packet->stream_index == index) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        drain();
    }
    // A null packet puts the decoder into draining mode, and the last drain collects the frames it
    // still held.
    avcodec_send_packet(decoder, nullptr);
    drain();
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return ::testing::AssertionSuccess();
}

// How a decoded picture compares with the expected one; where the decoded
// one is larger, its extra columns and rows should repeat the edge.
struct Difference {
    double meanAbsolute = 0;          // per pixel and channel
    double channelMeanShift[3] = {};  // per channel, over the picture
};

Difference Compare(const std::vector<uint8_t>& decoded, int32_t decodedWidth, int32_t decodedHeight,
                   const std::vector<uint8_t>& expected, int32_t width, int32_t height) {
    Difference difference;
    double sums[3] = {};
    for (int32_t y = 0; y < decodedHeight; ++y) {
        for (int32_t x = 0; x < decodedWidth; ++x) {
            // Coordinates past the expected picture clamp to its last column and row: comparing 18
            // x 6 with 17 x 5, column 17 is checked against column 16.
            const uint8_t* want = &expected[(static_cast<size_t>(std::min(y, height - 1)) * width +
                                             std::min(x, width - 1)) * 3];
            const uint8_t* got = &decoded[(static_cast<size_t>(y) * decodedWidth + x) * 3];
            for (int32_t c = 0; c < 3; ++c) {
                const int delta = got[c] - want[c];
                // meanAbsolute adds the size of every channel difference; sums keeps the signed
                // differences per channel, where noise cancels and a systematic shift does not.
                difference.meanAbsolute += std::abs(delta);
                sums[c] += delta;
            }
        }
    }
    const double pixels = static_cast<double>(decodedWidth) * decodedHeight;
    difference.meanAbsolute /= pixels * 3;
    // If every red value is 10 higher, red's shift is 10 while the other channels stay near 0;
    // both averages use the decoded size.
    for (int c = 0; c < 3; ++c) difference.channelMeanShift[c] = std::abs(sums[c]) / pixels;
    return difference;
}

// Lossy paths: H.264 stays close pixel by pixel; the GIF colour cube only
// keeps the average colour, which ordered dither preserves.
void ExpectClose(const Difference& difference, double meanAbsolute, double channelShift) {
    // Both limits are strict upper bounds, and the shift is checked for each channel separately.
    EXPECT_LT(difference.meanAbsolute, meanAbsolute);
    for (int c = 0; c < 3; ++c) EXPECT_LT(difference.channelMeanShift[c], channelShift) << "channel " << c;
}

struct AnimationCase {
    const char* name;
    PixelKind kind;  // Rgb24 with gradient pictures where lossy
    int32_t width;
    int32_t height;
    int32_t encodedWidth;
    int32_t encodedHeight;
    // Limits for ExpectClose; none for the lossless paths, which must
    // give the frames back exactly.
    bool lossy;
    double meanAbsolute;
    double channelShift;
};

// odd.mp4 is opened at 17 x 5 and must encode at 18 x 6, while every other case keeps its size;
// the upper-case .MKV is accepted like .mkv.
const AnimationCase kAnimationCases[] = {
    {"indexed.gif", PixelKind::Palette8, 17, 5, 17, 5, false, 0, 0},
    {"true_colour.gif", PixelKind::Rgb24, 16, 16, 16, 16, true, 40, 6},
    {"indexed.apng", PixelKind::Palette8, 16, 16, 16, 16, false, 0, 0},
    {"rgb565.apng", PixelKind::Rgb565, 17, 5, 17, 5, false, 0, 0},
    {"rgb24.mkv", PixelKind::Rgb24, 17, 5, 17, 5, false, 0, 0},
    {"rgb555.MKV", PixelKind::Rgb555, 16, 16, 16, 16, false, 0, 0},
    {"even.mp4", PixelKind::Rgb24, 16, 16, 16, 16, true, 4, 5},
    {"odd.mp4", PixelKind::Rgb24, 17, 5, 18, 6, true, 4, 5},
};

class AnimationRoundTrip : public WritersTest, public ::testing::WithParamInterface<AnimationCase> {};

TEST_P(AnimationRoundTrip, DecodesToTheFramesInOrder) {
    const AnimationCase& c = GetParam();
    constexpr int kFrames = 4;
    // Four frames at 10 a second, so frame i is due at i / 10 seconds.
    constexpr int32_t kRate = 10;
    std::vector<FrameImage> frames;
    for (uint32_t i = 0; i < kFrames; ++i) {
        // Lossy cases get gradients with seeds 0 to 3 and lossless cases get noise with seeds 10
        // to 13, so every frame differs from the others.
        frames.push_back(c.lossy ? GradientFrame(c.width, c.height, i)
                                         : NoiseFrame(c.kind, c.width, c.height, 10 + i));
    }
    const std::string path = PathOf(c.name);
    std::string error;
    std::unique_ptr<AnimationWriter> writer = AnimationWriter::Open(path, c.width, c.height, kRate, error);
    ASSERT_NE(writer, nullptr) << error;
    EXPECT_EQ(writer->EncodedWidth(), c.encodedWidth);
    EXPECT_EQ(writer->EncodedHeight(), c.encodedHeight);
    for (const FrameImage& frame : frames) ASSERT_TRUE(writer->Add(frame, error)) << error;
    EXPECT_FALSE(fs::exists(path)) << "visible before Finish";
    ASSERT_TRUE(writer->Finish(error)) << error;
    writer.reset();
    // After Finish, only the named file exists: no temporary survives.
    EXPECT_EQ(Listing(), std::vector<std::string>{c.name});

    DecodedVideo video;
    ASSERT_TRUE(DecodeVideo(path, video));
    EXPECT_EQ(video.width, c.encodedWidth);
    EXPECT_EQ(video.height, c.encodedHeight);
    ASSERT_EQ(video.rgbFrames.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // The tolerance is 0.011 s, so frame 3 may read anywhere from 0.289 to 0.311.
        EXPECT_NEAR(video.seconds[i], static_cast<double>(i) / kRate, 0.011);
        const std::vector<uint8_t> expected = frames[i].ToRgb24();
        if (c.lossy) {
            ExpectClose(Compare(video.rgbFrames[i], video.width, video.height, expected, c.width, c.height),
                        c.meanAbsolute, c.channelShift);
        } else {
            EXPECT_EQ(video.rgbFrames[i], expected);
        }
    }
}

std::string AnimationCaseName(const ::testing::TestParamInfo<AnimationCase>& info) {
    std::string name = info.param.name;
    // gtest parameter names cannot contain dots, so rgb555.MKV becomes rgb555_MKV.
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Containers, AnimationRoundTrip, ::testing::ValuesIn(kAnimationCases), AnimationCaseName);

// The same frames give the same file, in every container (Matroska wrote
// random segment and track identifiers).
TEST_F(WritersTest, TheSameFramesGiveTheSameBytes) {
    for (const char* name : {"same.gif", "same.apng", "same.mkv", "same.mp4"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> files[2];
        // The same path is written twice from identical frames; the second run replaces the first,
        // whose bytes were read in between.
        for (auto& bytes : files) {
            std::string error;
            auto writer = AnimationWriter::Open(PathOf(name), 16, 16, 10, error);
            ASSERT_NE(writer, nullptr) << error;
            for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(writer->Add(GradientFrame(16, 16, i), error)) << error;
            ASSERT_TRUE(writer->Finish(error)) << error;
            writer.reset();
            bytes = ReadFile(PathOf(name));
        }
        // Requiring a non-empty first file rules out two empty files matching.
        EXPECT_FALSE(files[0].empty());
        EXPECT_EQ(files[0], files[1]);
    }
}

// Frames of different depths may share one GIF: the 8-bit one keeps its
// exact colours beside a dithered 24-bit one.
TEST_F(WritersTest, GifTakesMixedDepths) {
    const std::string path = PathOf("mixed.gif");
    const FrameImage indexed = NoiseFrame(PixelKind::Palette8, 16, 8, 20);
    const FrameImage gradient = GradientFrame(16, 8, 1);
    std::string error;
    auto writer = AnimationWriter::Open(path, 16, 8, 5, error);
    ASSERT_NE(writer, nullptr) << error;
    // The 24-bit gradient comes first and the palette frame second; the gradient is judged by
    // ExpectClose's limits, while the palette frame must decode exactly.
    ASSERT_TRUE(writer->Add(gradient, error)) << error;
    ASSERT_TRUE(writer->Add(indexed, error)) << error;
    ASSERT_TRUE(writer->Finish(error)) << error;

    DecodedVideo video;
    ASSERT_TRUE(DecodeVideo(path, video));
    ASSERT_EQ(video.rgbFrames.size(), 2u);
    ExpectClose(Compare(video.rgbFrames[0], 16, 8, gradient.ToRgb24(), 16, 8), 40, 6);
    EXPECT_EQ(video.rgbFrames[1], indexed.ToRgb24());
}

// Palette entries that share a colour (the library's palette has such
// pairs): every index shows its entry's colour, the later ones included.
TEST_F(WritersTest, GifShowsEveryIndexOfAPaletteWithRepeatedColours) {
    FrameImage indexed = NoiseFrame(PixelKind::Palette8, 16, 8, 21);
    // Entries 236, 40 and 255 take the colours of 232, 3 and 0, so each of these pairs shares one
    // colour.
    for (const auto& [later, earlier] : {std::pair{236, 232}, std::pair{40, 3}, std::pair{255, 0}}) {
        indexed.palette[later] = indexed.palette[earlier];
    }
    for (size_t i = 0; i < indexed.rows.size(); ++i) {
        const uint8_t used[] = {236, 232, 40, 3, 255, 0, 7};
        // Pixels cycle through seven indices, the repeated pairs plus 7, so every index appears in
        // each 16-pixel row.
        indexed.rows[i] = used[i % std::size(used)];
    }
    const std::string path = PathOf("repeats.gif");
    std::string error;
    auto writer = AnimationWriter::Open(path, 16, 8, 5, error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->Add(indexed, error)) << error;
    ASSERT_TRUE(writer->Add(indexed, error)) << error;
    ASSERT_TRUE(writer->Finish(error)) << error;

    DecodedVideo video;
    ASSERT_TRUE(DecodeVideo(path, video));
    ASSERT_EQ(video.rgbFrames.size(), 2u);
    // Both frames, the second identical to the first, must decode exactly to the palette's
    // colours.
    for (const auto& decoded : video.rgbFrames) EXPECT_EQ(decoded, indexed.ToRgb24());
}

// The colour cube's dither depends on the pixel's place only: a still
// picture gives identical GIF frames, and a pixel that did not change keeps
// its colour whatever changed elsewhere in the frame.
TEST_F(WritersTest, GifColourReductionIsStableOverTime) {
    for (const PixelKind kind : {PixelKind::Rgb24, PixelKind::Rgb565, PixelKind::Rgb555}) {
        SCOPED_TRACE(static_cast<int>(kind));
        constexpr int32_t kWidth = 48, kHeight = 32;
        const FrameImage still = NoiseFrame(kind, kWidth, kHeight, 30);
        FrameImage moved = still;
        // A block in the middle changes in the last frame.
        const size_t pixelBytes = static_cast<size_t>(still.BytesPerPixel());
        for (int32_t y = 12; y < 20; ++y) {
            // XOR with 0x15 changes every byte of columns 20 to 27 in rows 12 to 19; 0x15 has its
            // top bit clear, so an Rgb555 high byte keeps bit 7 clear.
            for (size_t i = 20 * pixelBytes; i < 28 * pixelBytes; ++i) moved.rows[static_cast<size_t>(y) * kWidth * pixelBytes + i] ^= 0x15;
        }
        const std::string path = PathOf("stable.gif");
        std::string error;
        auto writer = AnimationWriter::Open(path, kWidth, kHeight, 5, error);
        ASSERT_NE(writer, nullptr) << error;
        // Three still frames are written, then the moved one.
        for (const FrameImage* frame : {&still, &still, &still, static_cast<const FrameImage*>(&moved)}) ASSERT_TRUE(writer->Add(*frame, error)) << error;
        ASSERT_TRUE(writer->Finish(error)) << error;
        writer.reset();

        DecodedVideo video;
        ASSERT_TRUE(DecodeVideo(path, video));
        ASSERT_EQ(video.rgbFrames.size(), 4u);
        EXPECT_EQ(video.rgbFrames[1], video.rgbFrames[0]);
        EXPECT_EQ(video.rgbFrames[2], video.rgbFrames[0]);
        size_t changedOutside = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                // Only pixels outside the changed block are compared between frames 2 and 3.
                if (y >= 12 && y < 20 && x >= 20 && x < 28) continue;
                const size_t at = (static_cast<size_t>(y) * kWidth + x) * 3;
                if (!std::equal(&video.rgbFrames[3][at], &video.rgbFrames[3][at] + 3, &video.rgbFrames[2][at])) ++changedOutside;
            }
        }
        EXPECT_EQ(changedOutside, 0u);
        // The limits for noise are twice those used for gradients: 80 and 12 against 40 and 6.
        ExpectClose(Compare(video.rgbFrames[0], kWidth, kHeight, still.ToRgb24(), kWidth, kHeight), 80, 12);
        // The file is removed so the next kind writes a fresh one.
        fs::remove(path);
    }
}

TEST(AnimationPaths, RecognisesTheFourExtensionsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"a.gif", true},       {"a.GIF", true},         {"dir/a.apng", true}, {"a.Mkv", true},
        {"a.mp4", true},       {"a.png", false},        {"a.bmp", false},     {"gif", false},
        {"a.gif.bmp", false},  {"dir.mp4/frame", false}, {"a.", false},       {"", false},
    };
    // Only the last extension counts, case is ignored, and a name before the dot is needed:
    // a.gif.bmp, dir.mp4/frame, gif and a. are all refused.
    for (const auto& [path, animated] : cases) EXPECT_EQ(IsAnimationPath(path), animated) << path;
}

// ---- errors: a message, and nothing left behind ----

TEST(OutputPattern, ExpandsItsOneFrameField) {
    const struct {
        const char* pattern;
        long long frame;
        const char* name;
    } cases[] = {
        {"f%d.png", 7, "f7.png"},
        {"f%3d.png", 7, "f  7.png"},
        {"f%03d.png", 7, "f007.png"},
        {"f%05d.bmp", 123456, "f123456.bmp"},
        {"dir/%2d/x.PNG", 3, "dir/ 3/x.PNG"},
        {"100%%-%04d.png", 42, "100%-0042.png"},
    };
    // The field takes an optional width and zero flag as %d does in printf; a value wider than the
    // field is written in full, and %% gives one percent sign.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string error;
        const auto pattern = FramePattern::Parse(c.pattern, error);
        ASSERT_TRUE(pattern.has_value()) << error;
        EXPECT_EQ(pattern->Name(c.frame), c.name);
    }
}

TEST(OutputPattern, RefusesPatternsWithoutExactlyOneFieldOrAnImageType) {
    // Refused patterns: no field, two fields, a conversion other than d, a non-image extension,
    // width 21, an escaped %%d that leaves no field, and no extension. Each error must quote the
    // pattern.
    for (const char* pattern : {"f.png", "f%d%d.png", "f%x.png", "f%d.txt", "f%021d.png", "f%%d.png", "f%d"}) {
        SCOPED_TRACE(pattern);
        std::string error;
        EXPECT_FALSE(FramePattern::Parse(pattern, error).has_value());
        EXPECT_NE(error.find(pattern), std::string::npos) << error;
    }
}

TEST_F(WritersTest, MissingDirectoriesAreMade) {
    const FrameImage image = NoiseFrame(PixelKind::Rgb24, 4, 4, 0);
    const std::string missing = PathOf("missing/deeper");
    std::string error;
    // Both image writers and the animation writer create missing parent directories, here two
    // levels deep.
    EXPECT_TRUE(WritePng(missing + "/00001.png", image, error)) << error;
    EXPECT_TRUE(WriteBmp(missing + "/00001.bmp", image, error)) << error;
    auto writer = AnimationWriter::Open(missing + "/a.mkv", 4, 4, 10, error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->Add(image, error)) << error;
    EXPECT_TRUE(writer->Finish(error)) << error;
    EXPECT_TRUE(std::filesystem::exists(missing + "/a.mkv"));
}

TEST_F(WritersTest, ADirectoryThatCannotBeMadeIsReportedWithThePath) {
    // A regular file where a directory would have to be.
    const FrameImage image = NoiseFrame(PixelKind::Rgb24, 4, 4, 0);
    std::string error;
    ASSERT_TRUE(WritePng(PathOf("file"), image, error)) << error;
    // file is a regular file, so file/sub cannot be created as a directory.
    const std::string blocked = PathOf("file") + "/sub";
    EXPECT_FALSE(WritePng(blocked + "/00001.png", image, error));
    // rfind at position 0 checks that the error begins with this prefix; whatever follows the
    // colon is not checked.
    EXPECT_EQ(error.rfind("cannot write " + blocked + "/00001.png: ", 0), 0u) << error;
    EXPECT_FALSE(WriteBmp(blocked + "/00001.bmp", image, error));
    EXPECT_EQ(error.rfind("cannot write " + blocked + "/00001.bmp: ", 0), 0u) << error;
    EXPECT_EQ(AnimationWriter::Open(blocked + "/a.mkv", 4, 4, 10, error), nullptr);
    EXPECT_EQ(error.rfind("cannot write " + blocked + "/a.mkv: ", 0), 0u) << error;
    // The failed writes leave nothing behind; the only entry is file itself.
    EXPECT_EQ(Listing().size(), 1u) << "only the file itself";
}

TEST_F(WritersTest, OpenRefusesWhatItCannotWrite) {
    struct Case {
        const char* name;
        int32_t width, height, rate;
        const char* reason;
    };
    const Case cases[] = {
        {"a.avi", 4, 4, 10, "unknown animation type"},
        {"a", 4, 4, 10, "unknown animation type"},
        {"a.gif", 0, 4, 10, "picture size 0 x 4"},
        {"a.mp4", 4, -2, 10, "picture size 4 x -2"},
        {"a.mkv", 4, 4, 0, "frame rate 0"},
    };
    // Each refusal gives the path and the reason (an unknown or missing extension, a zero or
    // negative side, or a zero rate), and nothing is created.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(AnimationWriter::Open(PathOf(c.name), c.width, c.height, c.rate, error), nullptr) << c.name;
        EXPECT_NE(error.find("cannot write " + PathOf(c.name) + ": " + c.reason), std::string::npos) << error;
    }
    EXPECT_TRUE(Listing().empty());
}

// The rename is the last step: when it fails (here the name is taken by a
// directory) the fully written temporary must go too.
TEST_F(WritersTest, FailedRenameLeavesNoTemporary) {
    const FrameImage image = NoiseFrame(PixelKind::Rgb565, 5, 3, 0);
    for (const char* name : {"taken.png", "taken.bmp", "taken.apng"}) {
        SCOPED_TRACE(name);
        fs::create_directory(PathOf(name));
        std::string error;
        bool written = false;
        if (fs::path(name).extension() == ".png") {
            written = WritePng(PathOf(name), image, error);
        } else if (fs::path(name).extension() == ".bmp") {
            written = WriteBmp(PathOf(name), image, error);
        } else {
            auto writer = AnimationWriter::Open(PathOf(name), 5, 3, 10, error);
            ASSERT_NE(writer, nullptr) << error;
            ASSERT_TRUE(writer->Add(image, error)) << error;
            written = writer->Finish(error);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(error.rfind("cannot write " + PathOf(name) + ": ", 0), 0u) << error;
        // Only the directory itself is listed, so no temporary remains, and the directory is still
        // a directory.
        EXPECT_EQ(Listing(), std::vector<std::string>{name});
        EXPECT_TRUE(fs::is_directory(PathOf(name)));
        fs::remove(PathOf(name));
    }
}

TEST_F(WritersTest, BadPictureLeavesTheOldFileAlone) {
    const std::string path = PathOf("keep.png");
    std::ofstream(path) << "old";
    FrameImage image = NoiseFrame(PixelKind::Rgb24, 4, 4, 0);
    // A 4 x 4 Rgb24 picture needs 4 x 4 x 3 = 48 bytes; dropping one leaves 47, the two numbers in
    // the message.
    image.rows.pop_back();
    std::string error;
    EXPECT_FALSE(WritePng(path, image, error));
    EXPECT_EQ(error, "cannot write " + path + ": picture has 47 bytes of pixels, 48 expected");
    EXPECT_FALSE(WriteBmp(path, image, error));
    EXPECT_EQ(Listing(), std::vector<std::string>{"keep.png"});
    // Both failed writes left the old three bytes in place.
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));

    // A good picture replaces it whole.
    image.rows.push_back(0);
    ASSERT_TRUE(WritePng(path, image, error)) << error;
    EXPECT_EQ(Listing(), std::vector<std::string>{"keep.png"});
    // Byte 1 of a PNG signature is 'P', which shows the whole file was replaced.
    EXPECT_EQ(ReadFile(path)[1], 'P');
}

TEST_F(WritersTest, UnfinishedAnimationLeavesNothing) {
    const FrameImage frame = NoiseFrame(PixelKind::Rgb24, 8, 6, 0);
    for (const char* name : {"abandoned.gif", "abandoned.apng", "abandoned.mkv", "abandoned.mp4"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto writer = AnimationWriter::Open(PathOf(name), 8, 6, 10, error);
        ASSERT_NE(writer, nullptr) << error;
        ASSERT_TRUE(writer->Add(frame, error)) << error;
        ASSERT_TRUE(writer->Add(frame, error)) << error;
        EXPECT_EQ(Listing().size(), 1u) << "the temporary is there while writing";
        // Dropping the writer without Finish removes the temporary.
        writer.reset();
        EXPECT_TRUE(Listing().empty());
    }
}

TEST_F(WritersTest, FailedAnimationStopsAndCleansUpAtOnce) {
    const std::string path = PathOf("broken.mkv");
    std::string error;
    auto writer = AnimationWriter::Open(path, 8, 6, 10, error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->Add(NoiseFrame(PixelKind::Rgb24, 8, 6, 0), error)) << error;
    // A frame whose size differs from the animation's fails, and the temporary is removed at once,
    // before Finish.
    EXPECT_FALSE(writer->Add(NoiseFrame(PixelKind::Rgb24, 6, 8, 0), error));
    EXPECT_EQ(error, "cannot write " + path + ": frame is 6 x 8, the animation 8 x 6");
    EXPECT_TRUE(Listing().empty());
    // After a failure the writer stays failed: later Add and Finish calls both refuse.
    EXPECT_FALSE(writer->Add(NoiseFrame(PixelKind::Rgb24, 8, 6, 0), error));
    EXPECT_FALSE(writer->Finish(error));
    EXPECT_TRUE(Listing().empty());

    auto empty = AnimationWriter::Open(path, 8, 6, 10, error);
    ASSERT_NE(empty, nullptr) << error;
    // Finish on a writer with no frames fails and leaves nothing behind.
    EXPECT_FALSE(empty->Finish(error));
    EXPECT_EQ(error, "cannot write " + path + ": no frames to write");
    EXPECT_TRUE(Listing().empty());
}

}  // namespace
}  // namespace zoduva_tool
