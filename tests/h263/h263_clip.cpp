/*
 * Draws synthetic YUV 4:2:0 scenes, encodes them into H.263 streams with libavcodec's encoders,
 * and decodes such streams with libavcodec's own decoder as a reference. SceneFrame makes a
 * diagonal gradient with a moving 32-pixel square, a dark corner block and per-sample grain.
 * EncodeClip copies each scene, or a plain gradient for sizes beyond kMaxWidth or kMaxHeight, into
 * one reused AVFrame, drains packets after each send, and flushes at the end. DecodeDirectly sends
 * each packet on its own and returns one optional Picture per packet. Encoder setup failures are
 * reported through gtest.
 */
#include "h263_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace zoduva_test {

namespace {

// A grain value in [-amplitude, amplitude], fixed for a sample and a frame.
int32_t Grain(int32_t amplitude, int32_t plane, int32_t r, int32_t c, int32_t index) {
    // With zero amplitude there is no grain at all, so a noise-free scene is exactly the gradient
    // and square.
    if (amplitude == 0) return 0;
    // Mixing plane, row, column and frame index with distinct multipliers gives each sample its
    // own value per frame. Only unsigned 32-bit arithmetic is used, so the value repeats on every
    // run and platform.
    uint32_t h = static_cast<uint32_t>(plane) * 73856093u ^ static_cast<uint32_t>(r) * 19349663u ^
                 static_cast<uint32_t>(c) * 83492791u ^ static_cast<uint32_t>(index) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The modulo maps h into 0..2A and the subtraction centres it. For amplitude 3, h % 7 is 0..6,
    // so the grain is -3..3.
    return static_cast<int32_t>(h % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

uint8_t Clamped(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

Picture SceneFrame(int32_t width, int32_t height, int32_t index, int32_t motion, int32_t noise) {
    Picture picture(width, height);
    // The square moves `motion` pixels right per frame and wraps within width - 32, so it stays
    // whole. For width 176, motion 5 and frame 30: 150 % 144 = 6. max(..., 1) avoids a modulo by
    // zero at widths of 32 or less.
    const int32_t squareX = (index * motion) % std::max(width - 32, 1);
    // Vertically the square moves at half speed, wrapping within height - 32.
    const int32_t squareY = (index * motion / 2) % std::max(height - 32, 1);
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            // Each half of the sum contributes up to 127, so the gradient runs from 0 at the top
            // left to 254 at the bottom right. The max guards against dividing by zero for
            // one-pixel dimensions.
            uint8_t value = static_cast<uint8_t>((r * 255) / std::max(height - 1, 1) / 2 + (c * 255) / std::max(width - 1, 1) / 2);
            // Inside the square, brightness falls by 3 per row, from 235 to 142.
            if (r >= squareY && r < squareY + 32 && c >= squareX && c < squareX + 32) value = static_cast<uint8_t>(235 - (r - squareY) * 3);
            // Drawn after the square, so this 24 x 16 block at 16 covers the square wherever they
            // overlap.
            if (r < 16 && c < 24) value = 16;
            // Adding grain can leave 0..255, so the sum is clamped rather than allowed to wrap.
            picture.y[Picture::kLumaStride * static_cast<size_t>(r) + static_cast<size_t>(c)] = Clamped(value + Grain(noise, 0, r, c, index));
        }
    }
    for (int32_t r = 0; r < height / 2; ++r) {
        for (int32_t c = 0; c < width / 2; ++c) {
            // Chroma sample (r, c) covers luma (2r, 2c), so the square test doubles the chroma
            // coordinates.
            const bool inSquare = 2 * r >= squareY && 2 * r < squareY + 32 && 2 * c >= squareX && 2 * c < squareX + 32;
            picture.u[Picture::kChromaStride * static_cast<size_t>(r) + static_cast<size_t>(c)] =
                Clamped((inSquare ? 90 : 128 + c % 32) + Grain(noise, 1, r, c, index));
            picture.v[Picture::kChromaStride * static_cast<size_t>(r) + static_cast<size_t>(c)] =
                Clamped((inSquare ? 200 : 140 - r % 24) + Grain(noise, 2, r, c, index));
        }
    }
    return picture;
}

namespace {

void CopyInto(const Picture& picture, AVFrame& frame) {
    for (int32_t r = 0; r < picture.height; ++r) {
        // Copies row by row because Picture's fixed strides differ from the frame's linesize. Only
        // the visible width is copied.
        std::memcpy(frame.data[0] + r * frame.linesize[0], &picture.y[Picture::kLumaStride * static_cast<size_t>(r)], static_cast<size_t>(picture.width));
    }
    for (int32_t r = 0; r < picture.height / 2; ++r) {
        std::memcpy(frame.data[1] + r * frame.linesize[1], &picture.u[Picture::kChromaStride * static_cast<size_t>(r)], static_cast<size_t>(picture.width / 2));
        std::memcpy(frame.data[2] + r * frame.linesize[2], &picture.v[Picture::kChromaStride * static_cast<size_t>(r)], static_cast<size_t>(picture.width / 2));
    }
}

// Pictures beyond 352 x 288 (which no Picture holds, and the library
// refuses): a moving diagonal gradient is enough to encode.
void FillLargerThanAPicture(AVFrame& frame, int32_t index) {
    for (int r = 0; r < frame.height; ++r) {
        for (int c = 0; c < frame.width; ++c) frame.data[0][r * frame.linesize[0] + c] = static_cast<uint8_t>(r + c + 4 * index);
    }
    for (int plane = 1; plane < 3; ++plane) {
        // Chroma planes are held at 128, so the picture has no colour.
        for (int r = 0; r < frame.height / 2; ++r) std::memset(frame.data[plane] + r * frame.linesize[plane], 128, static_cast<size_t>(frame.width / 2));
    }
}

void Drain(AVCodecContext* codec, AVPacket* packet, std::vector<std::vector<uint8_t>>& packets) {
    // avcodec_receive_packet returns nonzero once no packet is ready, so this collects everything
    // available now.
    while (avcodec_receive_packet(codec, packet) == 0) {
        // Copies the bytes out because av_packet_unref releases the packet's buffer.
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

}  // namespace

std::vector<std::vector<uint8_t>> EncodeClip(const ClipRecipe& recipe) {
    const AVCodec* encoder =
        avcodec_find_encoder(recipe.flavour == H263Flavour::Plus ? AV_CODEC_ID_H263P : AV_CODEC_ID_H263);
    EXPECT_NE(encoder, nullptr);
    if (encoder == nullptr) return {};
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->width = recipe.width;
    codec->height = recipe.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{recipe.timeBaseNumerator, recipe.timeBaseDenominator};
    // A GOP of 12 makes every twelfth frame intra. Without B frames nothing is reordered.
    codec->gop_size = 12;
    codec->max_b_frames = 0;
    codec->thread_count = 1;
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    codec->global_quality = FF_QP2LAMBDA * recipe.quantiser;
    std::vector<std::vector<uint8_t>> packets;
    AVDictionary* options = nullptr;
    // Options are written as key=value pairs joined by colons. avcodec_open2 removes the ones it
    // uses, so any that remain are unknown.
    av_dict_parse_string(&options, recipe.options, "=", ":", 0);
    const int opened = avcodec_open2(codec, encoder, &options);
    const int unknownOptions = av_dict_count(options);
    av_dict_free(&options);
    // An unknown option fails the clip rather than letting a misspelling silently encode a
    // different stream.
    if (opened != 0 || unknownOptions != 0) {
        ADD_FAILURE() << "encoder refused " << recipe.width << "x" << recipe.height << " " << recipe.options;
        avcodec_free_context(&codec);
        return packets;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = recipe.width;
    frame->height = recipe.height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (int32_t i = 0; i < recipe.frames; ++i) {
        // The encoder may still hold a reference to the last buffer, so this gives a writable one
        // before it is overwritten.
        av_frame_make_writable(frame);
        if (recipe.width > zoduva::kMaxWidth || recipe.height > zoduva::kMaxHeight) {
            FillLargerThanAPicture(*frame, i);
        } else {
            CopyInto(SceneFrame(recipe.width, recipe.height, i, recipe.motion, recipe.noise), *frame);
        }
        // pts counts frames in time_base units.
        frame->pts = i;
        frame->quality = codec->global_quality;
        avcodec_send_frame(codec, frame);
        Drain(codec, packet, packets);
    }
    // A null frame signals end of stream; the drain after it collects the packets the encoder
    // still holds.
    avcodec_send_frame(codec, nullptr);
    Drain(codec, packet, packets);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    return packets;
}

std::vector<std::optional<Picture>> DecodeDirectly(const std::vector<std::vector<uint8_t>>& packets) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    codec->thread_count = 1;
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::optional<Picture>> pictures;
    for (const auto& bytes : packets) {
        std::vector<uint8_t> padded(bytes);
        // The decoder expects AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data. The packet
        // size excludes them.
        padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(bytes.size());
        std::optional<Picture> decoded;
        // A Picture holds at most 352 x 288: larger pictures stay nullopt.
        if (avcodec_send_packet(codec, packet) == 0 && avcodec_receive_frame(codec, frame) == 0 &&
            frame->width <= zoduva::kMaxWidth && frame->height <= zoduva::kMaxHeight) {
            Picture picture(frame->width, frame->height);
            for (int r = 0; r < frame->height; ++r) {
                std::memcpy(&picture.y[Picture::kLumaStride * static_cast<size_t>(r)], frame->data[0] + r * frame->linesize[0], static_cast<size_t>(frame->width));
            }
            for (int r = 0; r < frame->height / 2; ++r) {
                std::memcpy(&picture.u[Picture::kChromaStride * static_cast<size_t>(r)], frame->data[1] + r * frame->linesize[1], static_cast<size_t>(frame->width / 2));
                std::memcpy(&picture.v[Picture::kChromaStride * static_cast<size_t>(r)], frame->data[2] + r * frame->linesize[2], static_cast<size_t>(frame->width / 2));
            }
            decoded = std::move(picture);
            // The frame is released before the next receive reuses it.
            av_frame_unref(frame);
        }
        pictures.push_back(std::move(decoded));
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return pictures;
}

}  // namespace zoduva_test
