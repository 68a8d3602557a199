/*
 * Opens a container through libavformat, from a path, from standard input or from a byte array
 * served by read and seek callbacks. It picks the first video stream whose codec maps to a library
 * FourCC and then hands out that stream's packets one at a time. Open and OpenMemory both build an
 * Impl and pass it to OpenWith, which probes the format, fills the stream info and allocates the
 * reused packet. NextPacket needs an input that OpenWith returned. Each packet is copied out of
 * libavformat's buffer and given a time: for raw H.263 from the picture-header clock, otherwise
 * from the container's timestamps, carried over in Impl::last.
 */
#include "video_input.h"

#include "av_error.h"
#include "h263_header.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zoduva/zoduva32.h"

namespace zoduva_tool {

// Everything libavformat hands out for one input; it is released only in the destructor, including
// on every early return from OpenWith.
struct VideoInput::Impl {
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    // For a file in memory: the bytes, the read position and the I/O
    // context libavformat reads through.
    const uint8_t* memory = nullptr;
    size_t memorySize = 0;
    size_t memoryPosition = 0;
    // Non-null only for OpenMemory. Its presence makes OpenWith pass a null URL, so libavformat
    // reads through this context.
    AVIOContext* io = nullptr;
    // Timing: raw H.263 has none in the file but its temporal references.
    bool rawH263 = false;
    H263HeaderReader headers;
    H263Clock clock;
    PacketTime last;
    // False until the first packet of the stream, so ContainerTime knows when there is no earlier
    // packet to count on from.
    bool timed = false;
    // The format is closed before the custom I/O context is freed, because libavformat does not
    // free a pb it did not open. io->buffer is freed rather than the original allocation, since
    // libavformat may have replaced that buffer.
    ~Impl() {
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// Maps H263 and H263P codec ids to the H263 FourCC, and an upper- or lower-case UNDR tag to UNDR.
// A stream of unknown codec is accepted as H263 only by its tag; any other stream gives 0.
uint32_t LibraryFourccOf(const AVCodecParameters& codec) {
    if (codec.codec_id == AV_CODEC_ID_H263 || codec.codec_id == AV_CODEC_ID_H263P) return ZODUVA_FOURCC_H263;
    const auto tag = static_cast<uint32_t>(codec.codec_tag);
    if (tag == ZODUVA_FOURCC_UNDR || tag == ZODUVA_FOURCC('u', 'n', 'd', 'r')) return ZODUVA_FOURCC_UNDR;
    if (codec.codec_id == AV_CODEC_ID_NONE && tag == ZODUVA_FOURCC_H263) return ZODUVA_FOURCC_H263;
    return 0;
}

namespace {

// Prefers libavcodec's name and falls back to the stream's FourCC text when libavcodec has no
// codec for it.
std::string CodecNameOf(const AVCodecParameters& codec) {
    if (codec.codec_id != AV_CODEC_ID_NONE) return avcodec_get_name(codec.codec_id);
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(tag, codec.codec_tag);
    return std::string("FourCC ") + tag;
}

// Read callback over the byte array. It returns AVERROR_EOF once the position reaches the end,
// otherwise up to size bytes, and advances the position.
int ReadMemory(void* opaque, uint8_t* buffer, int size) {
    auto& impl = *static_cast<VideoInput::Impl*>(opaque);
    const size_t left = impl.memorySize - impl.memoryPosition;
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(buffer, impl.memory + impl.memoryPosition, n);
    impl.memoryPosition += n;
    return static_cast<int>(n);
}

// Seek callback. AVSEEK_SIZE asks only for the total size, and the AVSEEK_FORCE bit is masked off.
// A target from 0 to the size inclusive is accepted, so seeking to the very end is allowed;
// anything else returns -1 and leaves the position unchanged.
int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
    auto& impl = *static_cast<VideoInput::Impl*>(opaque);
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(impl.memorySize);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<int64_t>(impl.memoryPosition); break;
        case SEEK_END: base = static_cast<int64_t>(impl.memorySize); break;
        default: return -1;
    }
    const int64_t position = base + offset;
    if (position < 0 || position > static_cast<int64_t>(impl.memorySize)) return -1;
    impl.memoryPosition = static_cast<size_t>(position);
    return position;
}

// A MOV, MP4 or 3GP file whose index (moov) follows its frames is read only
// by going back to them, which standard input cannot do.
bool IndexOutOfReach(const AVFormatContext& format) {
    // Matches libavformat's MOV family demuxer by the "mov" in its name, when the input cannot
    // seek.
    return std::strstr(format.iformat->name, "mov") != nullptr && format.pb != nullptr &&
           (format.pb->seekable & AVIO_SEEKABLE_NORMAL) == 0;
}

std::string IndexOutOfReachMessage(const std::string& path) {
    return path + ": a MOV/MP4/3GP file with its index at the end, on an input that cannot seek back to its frames "
                  "(read it from a file instead)";
}

}  // namespace

std::unique_ptr<VideoInput> VideoInput::Open(const std::string& path, std::string& error) {
    std::unique_ptr<VideoInput> input(new VideoInput);
    input->impl_ = std::make_unique<Impl>();
    return OpenWith(std::move(input), path, error);
}

std::unique_ptr<VideoInput> VideoInput::OpenMemory(const uint8_t* bytes, size_t size, const std::string& name,
                                                   std::string& error) {
    std::unique_ptr<VideoInput> input(new VideoInput);
    input->impl_ = std::make_unique<Impl>();
    Impl& impl = *input->impl_;
    impl.memory = bytes;
    impl.memorySize = size;
    constexpr int kBufferBytes = 32768;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
    // The Impl's address is the callbacks' opaque pointer. It stays valid because the unique_ptr
    // owns the Impl on the heap, so moving the input does not move it.
    impl.io = buffer ? avio_alloc_context(buffer, kBufferBytes, 0, &impl, ReadMemory, nullptr, SeekMemory) : nullptr;
    impl.format = avformat_alloc_context();
    if (impl.io == nullptr || impl.format == nullptr) {
        // The buffer is freed here only if no I/O context took it. When the context exists but the
        // format does not, the Impl destructor frees both.
        if (impl.io == nullptr) av_free(buffer);
        error = "out of memory";
        return nullptr;
    }
    impl.format->pb = impl.io;
    return OpenWith(std::move(input), name, error);
}

std::unique_ptr<VideoInput> VideoInput::OpenWith(std::unique_ptr<VideoInput> input, const std::string& path,
                                                 std::string& error) {
    Impl& impl = *input->impl_;
    // "-" is standard input; any other name is a file, never a protocol URL.
    const std::string file = path == "-" ? std::string("pipe:0") : "file:" + path;
    const char* url = impl.io != nullptr ? nullptr : file.c_str();
    // On failure avformat_open_input frees the context and nulls impl.format, so the destructor
    // has nothing left to close.
    int status = avformat_open_input(&impl.format, url, nullptr, nullptr);
    if (status < 0) {
        error = path + ": " + (status == AVERROR_INVALIDDATA ? std::string("not a video file") : AvError(status));
        return nullptr;
    }
    status = avformat_find_stream_info(impl.format, nullptr);
    if (status < 0) {
        error = IndexOutOfReach(*impl.format) ? IndexOutOfReachMessage(path)
                                              : path + ": not a video file (" + AvError(status) + ")";
        return nullptr;
    }
    std::string otherCodec;
    // Takes the first video stream that the library can decode. Only the first unusable video
    // stream's codec is remembered, for the message when none can be used.
    for (unsigned i = 0; i < impl.format->nb_streams; ++i) {
        const AVStream* stream = impl.format->streams[i];
        const AVCodecParameters& codec = *stream->codecpar;
        if (codec.codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const uint32_t fourcc = LibraryFourccOf(codec);
        if (fourcc == 0) {
            if (otherCodec.empty()) otherCodec = CodecNameOf(codec);
            continue;
        }
        impl.stream = static_cast<int>(i);
        input->info_.width = codec.width;
        input->info_.height = codec.height;
        input->info_.fourcc = fourcc;
        input->info_.codecName = CodecNameOf(codec);
        // Uses the average frame rate and falls back to the real base rate; when neither is
        // positive, the default 25 in VideoStreamInfo remains.
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) input->info_.framesPerSecond = av_q2d(rate);
        input->info_.frameCountEstimate = stream->nb_frames;
        break;
    }
    if (impl.stream < 0) {
        error = otherCodec.empty() ? path + ": no video stream"
                                   : path + ": the video is " + otherCodec + ", neither H.263 nor UNDR";
        return nullptr;
    }
    if (input->info_.width <= 0 || input->info_.height <= 0) {
        error = IndexOutOfReach(*impl.format) ? IndexOutOfReachMessage(path)
                                              : path + ": the video stream does not give its picture size";
        return nullptr;
    }
    // Raw H.263 is recognised by the demuxer's name, because such a stream has no timestamps of
    // its own.
    impl.rawH263 = std::strcmp(impl.format->iformat->name, "h263") == 0;
    const AVRational base = impl.format->streams[impl.stream]->time_base;
    // Falls back to 1/25 s when the container gives a non-positive time base, matching
    // PacketTime's defaults.
    impl.last.timeBaseNumerator = base.num > 0 ? base.num : 1;
    impl.last.timeBaseDenominator = base.den > 0 ? base.den : 25;
    impl.packet = av_packet_alloc();
    if (impl.packet == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    return input;
}

VideoInput::~VideoInput() = default;

bool VideoInput::NextPacket(std::vector<uint8_t>& packet, std::string& error) {
    PacketTime ignored;
    return NextPacket(packet, ignored, error);
}

namespace {

// The packet's time from the container: its presentation time, else its
// decoding time, else one duration (or one tick) after the packet before.
void ContainerTime(const AVPacket& packet, bool first, PacketTime& time) {
    // Computed before pts is overwritten. A packet without any time follows the previous one by
    // its duration, or by one tick when there was none: pts 40 with duration 0 gives 41.
    const int64_t previousEnd = time.pts + std::max<int64_t>(time.duration, 1);
    if (packet.pts != AV_NOPTS_VALUE) {
        time.pts = packet.pts;
    } else if (packet.dts != AV_NOPTS_VALUE) {
        time.pts = packet.dts;
    } else {
        time.pts = first ? 0 : previousEnd;
    }
    time.duration = packet.duration > 0 ? packet.duration : 0;
}

}  // namespace

// Loops past packets of other streams, unreferencing each one, until a packet of the chosen stream
// arrives or reading ends.
bool VideoInput::NextPacket(std::vector<uint8_t>& packet, PacketTime& time, std::string& error) {
    Impl& impl = *impl_;
    for (;;) {
        const int status = av_read_frame(impl.format, impl.packet);
        if (status == AVERROR_EOF) return false;
        if (status < 0) {
            error = "reading failed: " + AvError(status);
            return false;
        }
        const bool ours = impl.packet->stream_index == impl.stream;
        if (ours) {
            packet.assign(impl.packet->data, impl.packet->data + impl.packet->size);
            if (impl.rawH263) {
                // Every packet on the picture clock, also one without a
                // header: libavformat's own times for it count in another unit.
                H263PictureHeader header;
                // A packet whose header cannot be read still advances the clock through
                // TicksWithoutHeader, so the times keep counting in the clock's own unit.
                impl.last.pts = impl.headers.Read(packet.data(), packet.size(), header)
                                    ? impl.clock.Ticks(header)
                                    : impl.clock.TicksWithoutHeader();
                impl.last.duration = 0;
                impl.last.timeBaseNumerator = impl.clock.TickNumerator();
                impl.last.timeBaseDenominator = impl.clock.TickDenominator();
            } else {
                ContainerTime(*impl.packet, !impl.timed, impl.last);
            }
            impl.timed = true;
            time = impl.last;
        }
        // Safe to unreference before returning, because the bytes were already copied into packet.
        av_packet_unref(impl.packet);
        if (ours) return true;
    }
}

}  // namespace zoduva_tool
