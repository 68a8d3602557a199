#include "animation_writer.h"

#include "av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "swscale_frames.h"
#include "image_writers.h"

namespace zoduva_tool {

namespace {

enum class Container { Gif, Apng, Matroska, Mp4 };

struct ContainerChoice {
    const char* extension;
    Container container;
    const char* muxer;
};

constexpr ContainerChoice kContainers[] = {
    {"gif", Container::Gif, "gif"},
    {"apng", Container::Apng, "apng"},
    {"mkv", Container::Matroska, "matroska"},
    {"mp4", Container::Mp4, "mp4"},
};

// The extension of the last path component, lower case, without the dot.
std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

const ContainerChoice* FindContainer(const std::string& path) {
    const std::string extension = Extension(path);
    for (const ContainerChoice& choice : kContainers) {
        if (extension == choice.extension) return &choice;
    }
    return nullptr;
}

std::string AvReason(const char* what, int status) { return std::string(what) + ": " + AvError(status); }

// GIF frames that were not 8-bit get a 3-3-2 colour cube (red in the top
// three bits, blue in the low two), with full intensity at the top of each
// scale.
void FillColourCubePalette(uint32_t* palette) {
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t red = (i >> 5) * 255 / 7;
        const uint32_t green = (i >> 2 & 7) * 255 / 7;
        const uint32_t blue = (i & 3) * 255 / 3;
        palette[i] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
}

// For each palette index, the first index of the same colour.
std::array<uint8_t, 256> FirstEntriesOfEachColour(const uint32_t* palette) {
    std::array<uint8_t, 256> first{};
    std::map<uint32_t, uint8_t> seen;
    for (uint32_t i = 0; i < 256; ++i) first[i] = seen.emplace(palette[i], static_cast<uint8_t>(i)).first->second;
    return first;
}

// The 8 x 8 Bayer matrix: 64 thresholds spread evenly over each tile.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// One component (0..255) on a scale of top + 1 levels, dithered by a
// threshold (0..63): the level is floor(value * top / 255 + (2t + 1) / 128),
// so that over a tile the levels average to the value itself.
inline uint32_t DitheredLevel(uint32_t value, uint32_t top, uint32_t threshold) {
    return (value * top * 128 + (2 * threshold + 1) * 255) / (255 * 128);
}

// RGB24 rows into the colour cube's indices with an ordered dither: a
// pixel's index depends on its colour and place only, so the same picture
// gives the same indices in every frame, and a pixel that did not change
// keeps its index whatever changed around it. (libswscale's choice for this
// output, error diffusion, carries each row's error into the next row and
// into the next frame: a still picture would shimmer.)
void DitherToColourCube(const uint8_t* rgb, ptrdiff_t rgbStride, int32_t width, int32_t height, uint8_t* out,
                        ptrdiff_t outStride) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = rgb + y * rgbStride;
        uint8_t* to = out + y * outStride;
        for (int32_t x = 0; x < width; ++x, from += 3) {
            const uint32_t threshold = kBayer8[y & 7][x & 7];
            to[x] = static_cast<uint8_t>(DitheredLevel(from[0], 7, threshold) << 5 |
                                         DitheredLevel(from[1], 7, threshold) << 2 | DitheredLevel(from[2], 3, threshold));
        }
    }
}

}  // namespace

bool IsAnimationPath(const std::string& path) { return FindContainer(path) != nullptr; }

struct AnimationWriter::State {
    std::string path;
    Container container = Container::Gif;
    int32_t width = 0;
    int32_t height = 0;
    int32_t encodedWidth = 0;
    int32_t encodedHeight = 0;
    int64_t framesAdded = 0;
    // A frame's duration is known only when the next one comes: each frame
    // waits here until then. GIF and APNG store the duration as the frame's
    // delay, so it must be on the packet when the encoder gives it out.
    FrameImage pending;
    int64_t pendingPts = 0;
    bool hasPending = false;
    std::map<int64_t, int64_t> durations;  // by pts, until the packet leaves
    AVRational inputTimeBase{1, 25};
    int64_t lastInputPts = 0;
    bool broken = false;
    bool finished = false;
    bool headerWritten = false;
    bool trailerWritten = false;

    AtomicFile file;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // RGB24 at the encoded size into the encoder's format (not for GIF,
    // which is dithered into its colour cube here). Its source is a frame
    // of FFmpeg's allocation: libswscale reads past the end of a buffer
    // sized for the picture.
    SwsContext* scaler = nullptr;
    SwscaleFrame rgb{AV_PIX_FMT_RGB24};

    ~State() {
        if (format != nullptr) {
            // Some muxers free the packets they hold back only in the
            // trailer; it goes into a temporary that is gone or about to go.
            if (headerWritten && !trailerWritten) av_write_trailer(format);
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
        avcodec_free_context(&encoder);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        // The AtomicFile member then removes the temporary.
    }

    // Also removes the temporary at once rather than when the writer goes
    // (libavformat may keep its descriptor to the removed file till then).
    bool Fail(const std::string& reason, std::string& error) {
        broken = true;
        error = WriteError(path, reason);
        file.Abandon();
        return false;
    }

    bool Start(const AVCodec* codec, AVPixelFormat pixelFormat, AVRational timeBase, double framesPerSecond,
               std::string& error);
    bool EncodePending(int64_t duration, std::string& error);
    bool FillGifFrame(const FrameImage& image, std::string& error);
    bool FillConvertedFrame(const FrameImage& image, std::string& error);
    bool Encode(const AVFrame* input, std::string& error);
};

namespace {

// The encoder for a container, and the pixel format it is fed.
const AVCodec* ChooseEncoder(Container container, AVPixelFormat& pixelFormat) {
    switch (container) {
        case Container::Gif:
            // Indices plus a palette per frame: the library's 8-bit dither
            // goes in untouched, and other depths can join the same file.
            pixelFormat = AV_PIX_FMT_PAL8;
            return avcodec_find_encoder_by_name("gif");
        case Container::Apng:
            pixelFormat = AV_PIX_FMT_RGB24;
            return avcodec_find_encoder_by_name("apng");
        case Container::Matroska:
            // FFV1 keeps RGB exactly and is part of libavcodec itself.
            pixelFormat = AV_PIX_FMT_0RGB32;
            return avcodec_find_encoder_by_name("ffv1");
        case Container::Mp4:
            // 4:2:0 is what phones, browsers and editors all play.
            pixelFormat = AV_PIX_FMT_YUV420P;
            if (const AVCodec* h264 = avcodec_find_encoder_by_name("libx264")) return h264;
            return avcodec_find_encoder_by_name("mpeg4");
    }
    return nullptr;
}

}  // namespace

bool AnimationWriter::State::Start(const AVCodec* codec, AVPixelFormat pixelFormat, AVRational timeBase,
                                   double framesPerSecond, std::string& error) {
    if (!file.Open(path, error)) return false;

    const ContainerChoice* choice = FindContainer(path);
    int status = avformat_alloc_output_context2(&format, nullptr, choice->muxer, file.TemporaryPath().c_str());
    if (status < 0 || format == nullptr) return Fail(AvReason("no muxer", status), error);
    // The same input gives the same file: no random identifiers (Matroska's
    // segment and track ids) or version strings.
    format->flags |= AVFMT_FLAG_BITEXACT;
    stream = avformat_new_stream(format, nullptr);
    encoder = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (stream == nullptr || encoder == nullptr || frame == nullptr || packet == nullptr) {
        return Fail("out of memory", error);
    }

    encoder->width = encodedWidth;
    encoder->height = encodedHeight;
    encoder->pix_fmt = pixelFormat;
    encoder->time_base = timeBase;
    encoder->framerate = av_d2q(framesPerSecond, 100000);
    encoder->sample_aspect_ratio = AVRational{1, 1};
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* codecOptions = nullptr;
    if (container == Container::Mp4) {
        // swscale's default RGB to YUV matrix is BT.601, limited range:
        // say so, or players guess by size and may pick BT.709.
        encoder->colorspace = AVCOL_SPC_SMPTE170M;
        encoder->color_range = AVCOL_RANGE_MPEG;
        if (std::strcmp(codec->name, "libx264") == 0) {
            // Visually lossless for these small pictures; x264's statistics
            // at info level are left out, its warnings are not.
            av_dict_set(&codecOptions, "crf", "18", 0);
            av_dict_set(&codecOptions, "x264-params", "log=1", 0);
        } else {
            encoder->flags |= AV_CODEC_FLAG_QSCALE;
            encoder->global_quality = FF_QP2LAMBDA * 2;
        }
    }
    status = avcodec_open2(encoder, codec, &codecOptions);
    av_dict_free(&codecOptions);
    if (status < 0) return Fail(AvReason(codec->name, status), error);

    status = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (status < 0) return Fail(AvReason("codec parameters", status), error);
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;

    // "file:" so that a name with a colon is never taken for a protocol.
    const std::string url = "file:" + file.TemporaryPath();
    status = avio_open(&format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) return Fail(AvReason("cannot open", status), error);

    AVDictionary* muxerOptions = nullptr;
    // GIFs loop for ever by default; APNGs would play once.
    if (container == Container::Apng) av_dict_set(&muxerOptions, "plays", "0", 0);
    status = avformat_write_header(format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0) return Fail(AvReason("header", status), error);
    headerWritten = true;

    frame->format = pixelFormat;
    frame->width = encodedWidth;
    frame->height = encodedHeight;
    status = av_frame_get_buffer(frame, 0);
    if (status < 0) return Fail(AvReason("frame buffer", status), error);

    if (container != Container::Gif) {
        // The sizes match, so the filter matters only where 4:2:0 halves
        // the chroma: there a smooth one beats picking every other sample.
        // RGB to RGB is a plain repacking whatever the flags.
        scaler = sws_getContext(encodedWidth, encodedHeight, AV_PIX_FMT_RGB24, encodedWidth, encodedHeight,
                                pixelFormat, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (scaler == nullptr) return Fail("no pixel conversion to the encoder's format", error);
    }
    return true;
}

bool AnimationWriter::State::FillGifFrame(const FrameImage& image, std::string& error) {
    auto* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
    if (image.kind == PixelKind::Palette8) {
        // Opaque entries: the GIF encoder would take a translucent one for
        // the transparent colour.
        for (size_t i = 0; i < image.palette.size(); ++i) {
            const RgbQuad& entry = image.palette[i];
            palette[i] = 0xFF000000u | static_cast<uint32_t>(entry.rgbRed) << 16 |
                         static_cast<uint32_t>(entry.rgbGreen) << 8 | entry.rgbBlue;
        }
        // The GIF encoder folds entries of the same colour into one and
        // sends every pixel of a later one to entry 0: each index goes to
        // the first entry of its colour, which shows the same colour.
        const std::array<uint8_t, 256> first = FirstEntriesOfEachColour(palette);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* from = image.Row(y);
            uint8_t* to = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            for (int32_t x = 0; x < width; ++x) to[x] = first[from[x]];
        }
        return true;
    }
    std::string reason;
    if (!rgb.Reserve(width, height, reason)) return Fail(reason, error);
    image.ToRgb24(rgb.Plane(), rgb.Stride());
    DitherToColourCube(rgb.Plane(), rgb.Stride(), width, height, frame->data[0], frame->linesize[0]);
    FillColourCubePalette(palette);
    return true;
}

bool AnimationWriter::State::FillConvertedFrame(const FrameImage& image, std::string& error) {
    std::string reason;
    if (!rgb.Reserve(encodedWidth, encodedHeight, reason)) return Fail(reason, error);
    image.ToRgb24(rgb.Plane(), rgb.Stride());
    if (encodedWidth != width || encodedHeight != height) {
        // Grow by repeating the last column and row: a plain edge that
        // costs few bits and keeps the picture itself intact.
        uint8_t* const rows[1] = {rgb.Plane()};
        const int stride = rgb.Stride();
        const size_t sourceRow = static_cast<size_t>(width) * 3;
        const size_t paddedRow = static_cast<size_t>(encodedWidth) * 3;
        for (int32_t y = 0; y < encodedHeight; ++y) {
            uint8_t* to = rows[0] + static_cast<ptrdiff_t>(y) * stride;
            if (y >= height) std::memcpy(to, rows[0] + static_cast<ptrdiff_t>(height - 1) * stride, sourceRow);
            for (size_t x = sourceRow; x < paddedRow; x += 3) std::memcpy(to + x, to + sourceRow - 3, 3);
        }
    }
    const int converted = sws_scale(scaler, rgb.Data(), rgb.Linesize(), 0, encodedHeight, frame->data, frame->linesize);
    if (converted != encodedHeight) return Fail("pixel conversion failed", error);
    return true;
}

bool AnimationWriter::State::Encode(const AVFrame* input, std::string& error) {
    int status = avcodec_send_frame(encoder, input);
    if (status < 0) return Fail(AvReason(encoder->codec->name, status), error);
    for (;;) {
        status = avcodec_receive_packet(encoder, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) return Fail(AvReason(encoder->codec->name, status), error);
        // Said on the packet rather than left to the muxer's guess: GIF and
        // APNG store it as the frame's delay.
        const auto duration = durations.find(packet->pts);
        if (duration != durations.end()) {
            packet->duration = duration->second;
            durations.erase(duration);
        }
        if (packet->duration == 0) packet->duration = 1;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        status = av_interleaved_write_frame(format, packet);
        if (status < 0) return Fail(AvReason("muxer", status), error);
    }
}

AnimationWriter::AnimationWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

AnimationWriter::~AnimationWriter() = default;

std::unique_ptr<AnimationWriter> AnimationWriter::Open(const std::string& path, int32_t width, int32_t height,
                                                       int32_t framesPerSecond, std::string& error) {
    if (framesPerSecond <= 0) {
        error = WriteError(path, "frame rate " + std::to_string(framesPerSecond) + " is not positive");
        return nullptr;
    }
    return Open(path, width, height, 1, framesPerSecond, framesPerSecond, error);
}

namespace {

// The encoders' time base: the input's where they can keep it. MPEG-4
// Part 2 (the fallback for .mp4) counts in at most 16 bits, and a finer
// base gains nothing for pictures shown at most a few hundred times a
// second: milliseconds then.
AVRational EncoderTimeBase(int32_t numerator, int32_t denominator) {
    AVRational base{numerator, denominator};
    av_reduce(&base.num, &base.den, numerator, denominator, INT32_MAX);
    if (base.den > 65535 || base.num > 65535) return AVRational{1, 1000};
    return base;
}

}  // namespace

std::unique_ptr<AnimationWriter> AnimationWriter::Open(const std::string& path, int32_t width, int32_t height,
                                                       int32_t timeBaseNumerator, int32_t timeBaseDenominator,
                                                       double framesPerSecond, std::string& error) {
    const ContainerChoice* choice = FindContainer(path);
    if (choice == nullptr) {
        error = WriteError(path, "unknown animation type (use .gif, .apng, .mkv or .mp4)");
        return nullptr;
    }
    // GIF and APNG store sizes in 16 bits; nothing this tool makes is near.
    constexpr int32_t kLargest = 16384;
    if (width <= 0 || height <= 0 || width > kLargest || height > kLargest) {
        error = WriteError(path, "picture size " + std::to_string(width) + " x " + std::to_string(height) +
                                     " is not supported");
        return nullptr;
    }
    if (timeBaseNumerator <= 0 || timeBaseDenominator <= 0 || !(framesPerSecond > 0)) {
        error = WriteError(path, "the frame timing is not positive");
        return nullptr;
    }

    auto state = std::make_unique<State>();
    state->inputTimeBase = AVRational{timeBaseNumerator, timeBaseDenominator};
    state->path = path;
    state->container = choice->container;
    state->width = width;
    state->height = height;
    state->encodedWidth = width;
    state->encodedHeight = height;
    if (choice->container == Container::Mp4) {
        // 4:2:0 chroma covers two by two pixels, and H.264 can crop only
        // in whole chroma samples.
        state->encodedWidth = (width + 1) & ~1;
        state->encodedHeight = (height + 1) & ~1;
    }
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    const AVCodec* codec = ChooseEncoder(choice->container, pixelFormat);
    if (codec == nullptr) {
        error = WriteError(path, "this FFmpeg has no encoder for ." + std::string(choice->extension));
        return nullptr;
    }
    if (!state->Start(codec, pixelFormat, EncoderTimeBase(timeBaseNumerator, timeBaseDenominator), framesPerSecond,
                      error)) {
        return nullptr;
    }
    return std::unique_ptr<AnimationWriter>(new AnimationWriter(std::move(state)));
}

bool AnimationWriter::State::EncodePending(int64_t duration, std::string& error) {
    // The encoder may still hold the previous picture.
    const int status = av_frame_make_writable(frame);
    if (status < 0) return Fail(AvReason("frame buffer", status), error);
    const bool filled = container == Container::Gif ? FillGifFrame(pending, error) : FillConvertedFrame(pending, error);
    if (!filled) return false;
    frame->pts = pendingPts;
    durations[pendingPts] = std::max<int64_t>(duration, 1);
    hasPending = false;
    if (!Encode(frame, error)) return false;
    ++framesAdded;
    return true;
}

bool AnimationWriter::Add(const FrameImage& image, int64_t pts, std::string& error) {
    State& s = *state_;
    if (s.broken || s.finished) {
        error = WriteError(s.path, s.finished ? "already finished" : "an earlier frame failed");
        return false;
    }
    std::string reason;
    if (!CheckFrameImage(image, reason)) return s.Fail(reason, error);
    if (image.width != s.width || image.height != s.height) {
        return s.Fail("frame is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                          ", the animation " + std::to_string(s.width) + " x " + std::to_string(s.height),
                      error);
    }
    int64_t at = av_rescale_q(pts, s.inputTimeBase, s.encoder->time_base);
    if (s.hasPending) {
        at = std::max(at, s.pendingPts + 1);
        if (!s.EncodePending(at - s.pendingPts, error)) return false;
    }
    s.lastInputPts = pts;
    s.pending = image;
    s.pendingPts = at;
    s.hasPending = true;
    return true;
}

bool AnimationWriter::Add(const FrameImage& image, std::string& error) {
    const State& s = *state_;
    return Add(image, s.hasPending || s.framesAdded > 0 ? s.lastInputPts + 1 : 0, error);
}

bool AnimationWriter::Finish(std::string& error) {
    const State& s = *state_;
    return Finish(s.hasPending ? s.lastInputPts + 1 : 0, error);
}

bool AnimationWriter::Finish(int64_t endPts, std::string& error) {
    State& s = *state_;
    if (s.broken || s.finished) {
        error = WriteError(s.path, s.finished ? "already finished" : "an earlier frame failed");
        return false;
    }
    if (s.hasPending) {
        const int64_t end = av_rescale_q(endPts, s.inputTimeBase, s.encoder->time_base);
        if (!s.EncodePending(end - s.pendingPts, error)) return false;
    }
    if (s.framesAdded == 0) return s.Fail("no frames to write", error);
    if (!s.Encode(nullptr, error)) return false;
    s.trailerWritten = true;
    int status = av_write_trailer(s.format);
    if (status < 0) return s.Fail(AvReason("trailer", status), error);
    // avio_closep does not report write errors: they are only in pb->error.
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) return s.Fail(AvReason("write", s.format->pb->error), error);
    status = avio_closep(&s.format->pb);
    if (status < 0) return s.Fail(AvReason("close", status), error);
    if (!s.file.Commit(error)) {
        s.broken = true;
        return false;
    }
    s.finished = true;
    return true;
}

int32_t AnimationWriter::EncodedWidth() const { return state_->encodedWidth; }
int32_t AnimationWriter::EncodedHeight() const { return state_->encodedHeight; }

}  // namespace zoduva_tool
