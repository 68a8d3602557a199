// Makes the sample clip that ships with zoduva: a synthetic moving scene
// (sky gradient, a bouncing ball, a sweeping bar over a still ground),
// encoded by libavcodec's H.263 encoder into an AVI file.
//
//   zoduva-make-sample OUTPUT.avi
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// 176 x 144 is QCIF, one of the standard H.263 source formats.
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFrames = 100;
// At 25 frames a second, the 100 frames make four seconds.
constexpr int kRate = 25;

void PaintScene(AVFrame& frame, int index) {
    const double t = index / static_cast<double>(kRate);
    // The ball swings between x = 28 and x = 148 (88 ± 60). Its centre bounces between y = 20 and
    // y = 60, so with radius 14 it stays above the ground at row 100.
    const int ballX = static_cast<int>(88 + 60 * std::sin(t * 2.1));
    const int ballY = static_cast<int>(60 - 40 * std::fabs(std::sin(t * 3.3)));
    // The bar starts at -20, moves 3 pixels a frame, and wraps after 216 steps of 3. For example,
    // frame 10 gives 30 - 20 = 10, and frame 72 wraps back to -20.
    const int barX = (index * 3) % (kWidth + 40) - 20;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The sky brightens from 90 to 189 over rows 0 to 99. The ground alternates 70 and 100
            // in 8 x 8 checks.
            int luma = y < 100 ? 90 + y : 70 + ((x / 8 + y / 8) % 2) * 30;  // sky, then a checked ground
            const int dx = x - ballX, dy = y - ballY;
            // The ball is shaded by 200 - (dx + dy), which runs from about 181 to 219 and is
            // brighter toward its upper left.
            if (dx * dx + dy * dy < 14 * 14) luma = 200 - (dx + dy);
            if (y >= 100 && x >= barX && x < barX + 12) luma = 230;
            frame.data[0][y * frame.linesize[0] + x] = static_cast<uint8_t>(luma);
        }
    }
    // In 4:2:0 each chroma sample covers 2 x 2 luma pixels. The ball test therefore doubles the
    // coordinates, and chroma row 50 matches luma row 100.
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            const int dx = 2 * x - ballX, dy = 2 * y - ballY;
            const bool ball = dx * dx + dy * dy < 14 * 14;
            const bool ground = y >= 50;
            frame.data[1][y * frame.linesize[1] + x] = static_cast<uint8_t>(ball ? 70 : ground ? 110 : 170 - y);
            frame.data[2][y * frame.linesize[2] + x] = static_cast<uint8_t>(ball ? 210 : ground ? 120 : 110 + y / 3);
        }
    }
}

int Fail(const char* what) {
    std::fprintf(stderr, "zoduva-make-sample: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: zoduva-make-sample OUTPUT.avi");
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_H263);
    if (encoder == nullptr) return Fail("no H.263 encoder");
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "avi", argv[1]) < 0) return Fail("cannot make an AVI");
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->width = kWidth;
    codec->height = kHeight;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, kRate};
    codec->framerate = AVRational{kRate, 1};
    codec->gop_size = kRate;
    // With no B-frames, packets leave in display order.
    codec->max_b_frames = 0;
    codec->thread_count = 1;
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    // This sets a fixed quantizer of 4 through QSCALE instead of rate control.
    codec->global_quality = FF_QP2LAMBDA * 4;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec, encoder, nullptr) < 0) return Fail("cannot open the encoder");
    avcodec_parameters_from_context(stream->codecpar, codec);
    // The muxer may change this time base when it writes the header, so each packet is rescaled
    // before it is written.
    stream->time_base = codec->time_base;
    if (avio_open(&format->pb, argv[1], AVIO_FLAG_WRITE) < 0) return Fail("cannot write the output");
    if (avformat_write_header(format, nullptr) < 0) return Fail("cannot write the header");

    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    // The extra pass with i == kFrames sends nullptr, which drains the packets the encoder still
    // holds.
    for (int i = 0; i <= kFrames; ++i) {
        if (i < kFrames) {
            // The encoder may still reference the last frame's buffer. If so, this gives the frame
            // a fresh one before painting.
            av_frame_make_writable(frame);
            PaintScene(*frame, i);
            frame->pts = i;
            // With QSCALE, the encoder takes each frame's own quality, so every frame repeats the
            // context's value.
            frame->quality = codec->global_quality;
        }
        avcodec_send_frame(codec, i < kFrames ? frame : nullptr);
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format, packet);
        }
    }
    av_write_trailer(format);
    avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_free_context(format);
    return 0;
}
