// zoduva info: what a user wants to know before converting a file. Every
// fact about the stream comes from its packets, read to the end; the
// container's header is only compared with them, because a header that
// disagrees with the stream is itself worth telling. No size read from a
// header or a frame decides an allocation: packets are libavformat's own,
// and every tally below has a fixed size.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "av_error.h"
#include "commands.h"
#include "h263_header.h"
#include "layer_directory_reader.h"
#include "option_parser.h"
#include "usage.h"
#include "video_input.h"
#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"
#include "wording.h"

namespace zoduva_tool {
namespace {

struct PictureSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

bool Convertible(PictureSize size) {
    return size.width > 0 && size.height > 0 && size.width <= ZODUVA_MAX_WIDTH && size.height <= ZODUVA_MAX_HEIGHT;
}

// What one coded picture (a whole frame, or one layer of a layered frame)
// says about itself.
struct PictureFacts {
    bool key = false;
    bool noPicture = false;       // UNDR type 0x80
    bool knownType = true;        // false for a UNDR type byte the codec refuses
    bool extendedHeader = false;  // H.263 with the extended picture type
    std::optional<PictureSize> size;
};

// ---- H.263 picture headers ----

// Bits 35 to 37 of the header, the source format: 7 announces the extended
// picture type of H.263+.
bool HasExtendedHeader(const uint8_t* frame, size_t size) {
    constexpr size_t kSourceFormatByte = 4;
    constexpr uint32_t kExtendedTypeFormat = 7;
    return size > kSourceFormatByte && ((frame[kSourceFormatByte] >> 2) & 7u) == kExtendedTypeFormat;
}

// A header that H263HeaderReader cannot read (no start code, or cut short)
// is neither a key frame nor a size.
PictureFacts ReadH263Picture(H263HeaderReader& reader, const uint8_t* frame, size_t size) {
    PictureFacts facts;
    facts.extendedHeader = HasExtendedHeader(frame, size);
    H263PictureHeader header;
    if (!reader.Read(frame, size, header)) return facts;
    facts.key = header.intra;
    if (header.width > 0 && header.height > 0) facts.size = PictureSize{header.width, header.height};
    return facts;
}

// ---- UNDR frames (docs/undr-format.md) ----

constexpr size_t kUndrSizeFieldsEnd = 6;  // bytes 2-3 width, 4-5 height

PictureFacts ReadUndrPicture(const uint8_t* frame, size_t size) {
    PictureFacts facts;
    const uint8_t type = frame[0];
    facts.key = IsUndrKeyType(type);
    facts.noPicture = type == 0x80;
    const bool inter = type == 0x10 || type == 0x20;
    facts.knownType = facts.key || inter || facts.noPicture;
    if ((facts.key || inter) && size >= kUndrSizeFieldsEnd) {
        facts.size = PictureSize{frame[2] | frame[3] << 8, frame[4] | frame[5] << 8};
    }
    return facts;
}

PictureFacts ReadPicture(uint32_t fourcc, H263HeaderReader& reader, const uint8_t* data, size_t size) {
    return fourcc == ZODUVA_FOURCC_UNDR ? ReadUndrPicture(data, size) : ReadH263Picture(reader, data, size);
}

// ---- Layer directories: layer_directory_reader.h ----

// A one-byte payload has no quality byte; the library reads it as 0.
uint32_t QualityIndexOf(const uint8_t* frame, const LayerEntry& entry) {
    constexpr uint32_t kQualityIndexMask = 31;
    return entry.length > 1 ? frame[entry.start + 1] & kQualityIndexMask : 0;
}

// ---- What reading the whole stream finds ----

struct ContainerFacts {
    std::string format;        // libavformat's short name ("avi", "h263", "mov,mp4,...")
    std::string formatName;    // and its long one
    bool rawH263 = false;      // no header, and no timing but the picture headers' clock
    uint32_t fourcc = 0;       // the FourCC the library is given
    uint32_t tag = 0;          // the container's own codec tag, 0 when it has none
    PictureSize header;        // 0 x 0 when the header does not say
    int64_t headerFrames = 0;  // 0 when the header does not say
    AVRational headerRate{0, 1};
    AVRational timeBase{0, 1};  // of the timestamps; for raw H.263 the picture clock's tick
};

struct LayerStats {
    int64_t frames = 0;   // layered frames that have this layer
    int64_t repeats = 0;  // of which a zero length repeated the layer before
    int64_t keyFrames = 0;
    int64_t noPicture = 0;
    int64_t unknownType = 0;
    size_t smallestBytes = 0;
    size_t largestBytes = 0;
    uint32_t qualityIndices = 0;  // bit q set for every quality index q seen

    int64_t InterFrames() const { return frames - keyFrames - noPicture - unknownType; }
};

// H.263+ headers may leave out what the header before said, so each stream
// keeps its reader; each layer of layered frames is a stream of its own.
struct H263Readers {
    H263HeaderReader frames;
    std::array<H263HeaderReader, ZODUVA_MAX_LAYERS> layers;
};

// Key frames named one by one when they follow no pattern.
constexpr size_t kKeyFramesListed = 8;

// Distinct picture sizes are few in any real stream; a hostile one gets no
// more room than this.
constexpr size_t kPictureSizesKept = 8;

struct StreamFacts {
    int64_t frames = 0;
    uint64_t bytes = 0;
    int64_t emptyFrames = 0;
    int64_t noPictureFrames = 0;  // UNDR 0x80 frames, or layered frames that are 0x80 in every layer
    int64_t unknownTypes = 0;
    int64_t extendedHeaders = 0;
    int64_t keyFrames = 0;
    std::array<int64_t, kKeyFramesListed> firstKeyFrames{};  // frame indices from 0
    int64_t lastKeyFrame = -1;
    int64_t keyInterval = 0;  // between the first two key frames
    bool keyIntervalRegular = true;
    size_t largestFrameBytes = 0;
    int64_t largestFrame = -1;
    int64_t framesOverDataSize = 0;
    std::vector<PictureSize> pictureSizes;  // in order of appearance
    // Timestamps in the stream's time base.
    int64_t timedFrames = 0;
    int64_t firstTimestamp = 0;
    int64_t lastTimestamp = 0;
    int64_t lastDuration = 0;
    // Layered frames.
    int64_t layeredFrames = 0;
    int64_t refusedDirectories = 0;
    std::array<int64_t, ZODUVA_MAX_LAYERS + 1> framesByLayerCount{};
    std::array<LayerStats, ZODUVA_MAX_LAYERS> layers{};
};

void NotePictureSize(StreamFacts& stream, const std::optional<PictureSize>& size) {
    if (!size || stream.pictureSizes.size() >= kPictureSizesKept) return;
    if (std::find(stream.pictureSizes.begin(), stream.pictureSizes.end(), *size) == stream.pictureSizes.end()) {
        stream.pictureSizes.push_back(*size);
    }
}

void NoteKeyFrame(StreamFacts& stream, int64_t index) {
    if (static_cast<size_t>(stream.keyFrames) < kKeyFramesListed) {
        stream.firstKeyFrames[static_cast<size_t>(stream.keyFrames)] = index;
    }
    ++stream.keyFrames;
    if (stream.lastKeyFrame >= 0) {
        const int64_t interval = index - stream.lastKeyFrame;
        if (stream.keyInterval == 0) stream.keyInterval = interval;
        if (interval != stream.keyInterval) stream.keyIntervalRegular = false;
    }
    stream.lastKeyFrame = index;
}

// Key frames at one interval, also after the last of them: a stream whose
// key frames stop early does not have them "every N frames".
bool KeyFramesRegular(const StreamFacts& stream) {
    return stream.keyFrames > 1 && stream.keyIntervalRegular &&
           stream.frames - 1 - stream.lastKeyFrame < stream.keyInterval;
}

void NoteTimestamp(StreamFacts& stream, int64_t timestamp, int64_t duration) {
    if (timestamp == AV_NOPTS_VALUE) return;
    if (stream.timedFrames == 0 || timestamp < stream.firstTimestamp) stream.firstTimestamp = timestamp;
    if (stream.timedFrames == 0 || timestamp >= stream.lastTimestamp) {
        stream.lastTimestamp = timestamp;
        stream.lastDuration = duration;
    }
    ++stream.timedFrames;
}

// A layered frame: every layer tallied as what the codec is handed at its
// level. The frame counts as a key frame when every layer is one, since only
// then can a host at any level resume there.
void AddLayeredFrame(StreamFacts& stream, uint32_t fourcc, H263Readers& readers, const uint8_t* frame, size_t size,
                     int64_t index) {
    const LayerDirectory directory = ReadLayerDirectory(frame, size);
    if (!directory.accepted) {
        ++stream.refusedDirectories;
        return;
    }
    ++stream.layeredFrames;
    ++stream.framesByLayerCount[directory.count];
    bool allKey = true, allWithoutPicture = true, overDataSize = false;
    for (size_t i = 0; i < directory.count; ++i) {
        const LayerEntry& entry = directory.layers[i];
        const PictureFacts picture = ReadPicture(fourcc, readers.layers[i], frame + entry.start, entry.length);
        LayerStats& layer = stream.layers[i];
        layer.smallestBytes = layer.frames == 0 ? entry.length : std::min(layer.smallestBytes, entry.length);
        layer.largestBytes = std::max(layer.largestBytes, entry.length);
        ++layer.frames;
        layer.repeats += entry.repeat ? 1 : 0;
        layer.keyFrames += picture.key ? 1 : 0;
        layer.noPicture += picture.noPicture ? 1 : 0;
        layer.unknownType += picture.knownType ? 0 : 1;
        layer.qualityIndices |= 1u << QualityIndexOf(frame, entry);
        stream.unknownTypes += picture.knownType ? 0 : 1;
        stream.extendedHeaders += picture.extendedHeader ? 1 : 0;
        allKey = allKey && picture.key;
        allWithoutPicture = allWithoutPicture && picture.noPicture;
        overDataSize = overDataSize || entry.length > ZODUVA_MAX_DATASIZE;
        NotePictureSize(stream, picture.size);
    }
    if (allKey) NoteKeyFrame(stream, index);
    if (allWithoutPicture) ++stream.noPictureFrames;
    if (overDataSize) ++stream.framesOverDataSize;
}

void AddFrame(StreamFacts& stream, uint32_t fourcc, H263Readers& readers, const uint8_t* frame, size_t size) {
    const int64_t index = stream.frames++;
    stream.bytes += size;
    if (size > stream.largestFrameBytes || stream.largestFrame < 0) {
        stream.largestFrameBytes = size;
        stream.largestFrame = index;
    }
    if (size == 0) {
        ++stream.emptyFrames;
        return;
    }
    if (StartsWithLayerDirectory(frame, size)) {
        AddLayeredFrame(stream, fourcc, readers, frame, size, index);
        return;
    }
    const PictureFacts picture = ReadPicture(fourcc, readers.frames, frame, size);
    if (picture.key) NoteKeyFrame(stream, index);
    stream.noPictureFrames += picture.noPicture ? 1 : 0;
    stream.unknownTypes += picture.knownType ? 0 : 1;
    stream.extendedHeaders += picture.extendedHeader ? 1 : 0;
    stream.framesOverDataSize += size > ZODUVA_MAX_DATASIZE ? 1 : 0;
    NotePictureSize(stream, picture.size);
}

// ---- Reading the file ----

// What the header says, before libavformat's probing fills in what it
// learns from the stream itself.
struct HeaderSnapshot {
    PictureSize size;
    int64_t frames = 0;
    AVRational rate{0, 1};
};

// ---- A MOV/MP4/3GP sample description's picture size ----

// libavformat drops the size a MOV's sample description gives for H.263
// (it leaves the size to the decoder), so the header is read here: boxes
// moov/trak (the one whose tkhd has the track's id)/mdia/minf/stbl/stsd, and
// the width and height of its first entry. Nothing is sized from the file:
// each box is only checked to lie within its parent.
class BoxReader {
public:
    explicit BoxReader(const std::string& path) : file_(path, std::ios::binary) {
        file_.seekg(0, std::ios::end);
        size_ = file_ ? static_cast<uint64_t>(file_.tellg()) : 0;
    }
    uint64_t Size() const { return size_; }

    // The payload [begin, end) of the next box of this type in [from, to),
    // from is moved past it.
    bool Next(uint64_t& from, uint64_t to, const char* type, uint64_t& begin, uint64_t& end) {
        while (from + 8 <= to) {
            uint8_t head[16];
            if (!Read(from, head, 8)) return false;
            uint64_t size = Be(head, 4);
            uint64_t header = 8;
            if (size == 1) {
                if (from + 16 > to || !Read(from + 8, head + 8, 8)) return false;
                size = Be(head + 8, 8);
                header = 16;
            } else if (size == 0) {
                size = to - from;
            }
            if (size < header || size > to - from) return false;
            const uint64_t start = from;
            from += size;
            if (std::memcmp(head + 4, type, 4) == 0) {
                begin = start + header;
                end = start + size;
                return true;
            }
        }
        return false;
    }
    bool Read(uint64_t at, uint8_t* bytes, size_t count) {
        if (at + count > size_) return false;
        file_.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(file_.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count)));
    }
    static uint64_t Be(const uint8_t* bytes, size_t count) {
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
        return value;
    }

private:
    std::ifstream file_;
    uint64_t size_ = 0;
};

bool OnlyChild(BoxReader& boxes, uint64_t& begin, uint64_t& end, const char* type) {
    uint64_t from = begin;
    return boxes.Next(from, end, type, begin, end);
}

std::optional<PictureSize> MovSampleDescriptionSize(const std::string& path, int trackId) {
    BoxReader boxes(path);
    uint64_t top = 0, moovBegin = 0, moovEnd = 0;
    if (!boxes.Next(top, boxes.Size(), "moov", moovBegin, moovEnd)) return std::nullopt;
    uint64_t from = moovBegin, begin = 0, end = 0;
    while (boxes.Next(from, moovEnd, "trak", begin, end)) {
        uint64_t headerBegin = begin, headerEnd = end;
        uint8_t version = 0, id[4];
        if (!OnlyChild(boxes, headerBegin, headerEnd, "tkhd") || !boxes.Read(headerBegin, &version, 1)) continue;
        // The id follows the version, flags and the creation and modification
        // times (32 or 64 bits each).
        if (!boxes.Read(headerBegin + (version == 1 ? 20 : 12), id, 4) ||
            BoxReader::Be(id, 4) != static_cast<uint64_t>(trackId)) {
            continue;
        }
        for (const char* type : {"mdia", "minf", "stbl", "stsd"}) {
            if (!OnlyChild(boxes, begin, end, type)) return std::nullopt;
        }
        // Version and flags, the entry count, then the first entry: its size
        // and format, 24 bytes, then the width and height.
        constexpr uint64_t kFirstEntrySize = 8 + 8 + 24;
        uint8_t size[4];
        if (begin + kFirstEntrySize + 4 > end || !boxes.Read(begin + kFirstEntrySize, size, 4)) return std::nullopt;
        return PictureSize{static_cast<int32_t>(BoxReader::Be(size, 2)), static_cast<int32_t>(BoxReader::Be(size + 2, 2))};
    }
    return std::nullopt;
}

struct FormatCloser {
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    ~FormatCloser() {
        av_packet_free(&packet);
        avformat_close_input(&format);
    }
};

bool ReadStreamFacts(const std::string& path, ContainerFacts& container, StreamFacts& stream, std::string& error) {
    FormatCloser file;
    // A name is a file, never a protocol URL.
    const std::string url = "file:" + path;
    int status = avformat_open_input(&file.format, url.c_str(), nullptr, nullptr);
    if (status < 0) {
        error = path + ": " + AvError(status);
        return false;
    }
    std::vector<HeaderSnapshot> headers;
    for (unsigned i = 0; i < file.format->nb_streams; ++i) {
        const AVStream& s = *file.format->streams[i];
        headers.push_back(HeaderSnapshot{{s.codecpar->width, s.codecpar->height}, s.nb_frames, s.avg_frame_rate});
    }
    status = avformat_find_stream_info(file.format, nullptr);
    if (status < 0) {
        error = path + ": not a video file (" + AvError(status) + ")";
        return false;
    }
    int chosen = -1;
    for (unsigned i = 0; i < file.format->nb_streams && chosen < 0; ++i) {
        const AVCodecParameters& codec = *file.format->streams[i]->codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && LibraryFourccOf(codec) != 0) chosen = static_cast<int>(i);
    }
    if (chosen < 0) {
        error = path + ": no H.263 or UNDR video stream";
        return false;
    }
    const AVStream& video = *file.format->streams[chosen];
    container.format = file.format->iformat->name;
    container.formatName = file.format->iformat->long_name != nullptr ? file.format->iformat->long_name : "";
    container.rawH263 = std::string(file.format->iformat->name) == "h263";
    container.fourcc = LibraryFourccOf(*video.codecpar);
    container.tag = video.codecpar->codec_tag;
    container.timeBase = video.time_base;
    // A raw stream has no header: what libavformat reports for it is its own
    // default, not the file's word.
    if (static_cast<size_t>(chosen) < headers.size() && !container.rawH263) {
        const HeaderSnapshot& header = headers[static_cast<size_t>(chosen)];
        container.header = header.size;
        container.headerFrames = header.frames;
        container.headerRate = header.rate;
        if (container.header.width <= 0 && container.format.find("mov") != std::string::npos) {
            container.header = MovSampleDescriptionSize(path, video.id).value_or(PictureSize{});
        }
    }

    file.packet = av_packet_alloc();
    if (file.packet == nullptr) {
        error = "out of memory";
        return false;
    }
    H263Readers readers;
    // Raw H.263 is timed by its temporal references, as convert times it.
    H263HeaderReader clockReader;
    H263Clock clock;
    for (;;) {
        status = av_read_frame(file.format, file.packet);
        if (status == AVERROR_EOF) return true;
        if (status < 0) {
            error = path + ": reading failed: " + AvError(status);
            return false;
        }
        const AVPacket& packet = *file.packet;
        if (packet.stream_index == chosen) {
            const auto size = static_cast<size_t>(packet.size);
            AddFrame(stream, container.fourcc, readers, packet.data, size);
            H263PictureHeader header;
            if (!container.rawH263) {
                NoteTimestamp(stream, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts, packet.duration);
            } else {
                NoteTimestamp(stream,
                              clockReader.Read(packet.data, size, header) ? clock.Ticks(header) : clock.TicksWithoutHeader(),
                              0);
                container.timeBase = AVRational{clock.TickNumerator(), clock.TickDenominator()};
            }
        }
        av_packet_unref(file.packet);
    }
}

// ---- What the report says ----

enum class TimingSource { Timestamps, PictureClock, HeaderRate };

struct Timing {
    double framesPerSecond = 0;
    double seconds = 0;
    TimingSource source = TimingSource::Timestamps;
};

const char* TimingSourceName(TimingSource source) {
    switch (source) {
        case TimingSource::Timestamps: return "timestamps";
        case TimingSource::PictureClock: return "pictureClock";
        case TimingSource::HeaderRate: return "header";
    }
    return "";
}

// From the timestamps when every frame has one: the span from the first to
// the last, plus the last frame's own duration (or the average step when
// the container does not give it).
std::optional<Timing> TimingOf(const ContainerFacts& container, const StreamFacts& stream) {
    const TimingSource source = container.rawH263 ? TimingSource::PictureClock : TimingSource::Timestamps;
    if (stream.frames > 0 && stream.timedFrames == stream.frames && container.timeBase.num > 0 &&
        container.timeBase.den > 0) {
        const int64_t span = stream.lastTimestamp - stream.firstTimestamp;
        const double step =
            stream.frames > 1 ? static_cast<double>(span) / static_cast<double>(stream.frames - 1) : 0.0;
        const double ticks =
            static_cast<double>(span) + (stream.lastDuration > 0 ? static_cast<double>(stream.lastDuration) : step);
        const double seconds = ticks * av_q2d(container.timeBase);
        if (seconds > 0) return Timing{static_cast<double>(stream.frames) / seconds, seconds, source};
    }
    if (container.headerRate.num > 0 && container.headerRate.den > 0) {
        const double rate = av_q2d(container.headerRate);
        return Timing{rate, static_cast<double>(stream.frames) / rate, TimingSource::HeaderRate};
    }
    return std::nullopt;
}

// The picture the library will meet: the first the stream announces, or the
// header's when no frame says.
std::optional<PictureSize> PictureOf(const ContainerFacts& container, const StreamFacts& stream) {
    if (!stream.pictureSizes.empty()) return stream.pictureSizes.front();
    if (container.header.width > 0 && container.header.height > 0) return container.header;
    return std::nullopt;
}

std::string SizeText(PictureSize size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

// A rate as people write it: 25, 29.97, 12.5.
std::string RateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", rate);
    std::string result = text;
    result.erase(result.find_last_not_of('0') + 1);
    if (result.back() == '.') result.pop_back();
    return result;
}

std::string FourccText(uint32_t fourcc) {
    char text[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(text, fourcc);
    return text;
}

std::string CodecText(const ContainerFacts& container, const StreamFacts& stream) {
    if (container.fourcc == ZODUVA_FOURCC_UNDR) return "UNDR";
    return stream.extendedHeaders > 0 ? "H.263+ (extended picture headers)" : "H.263";
}

// Everything a user may want to act on, one sentence each.
std::vector<std::string> NotesOf(const ContainerFacts& container, const StreamFacts& stream,
                                 const std::optional<Timing>& timing) {
    std::vector<std::string> notes;
    const std::optional<PictureSize> picture = PictureOf(container, stream);
    std::vector<PictureSize> sizes = stream.pictureSizes;
    if (sizes.empty() && picture) sizes.push_back(*picture);
    for (const PictureSize& size : sizes) {
        if (!Convertible(size)) {
            notes.push_back("the picture is " + SizeText(size) + "; zoduva converts pictures up to " +
                            SizeText(PictureSize{ZODUVA_MAX_WIDTH, ZODUVA_MAX_HEIGHT}));
        }
    }
    if (stream.pictureSizes.size() > 1) {
        std::string list;
        for (const PictureSize& size : stream.pictureSizes) list += (list.empty() ? "" : ", ") + SizeText(size);
        notes.push_back("the picture size changes within the stream: " + list);
    }
    if (!stream.pictureSizes.empty() && container.header.width > 0 &&
        !(container.header == stream.pictureSizes.front())) {
        notes.push_back("the container's header says " + SizeText(container.header) + ", the stream's pictures are " +
                        SizeText(stream.pictureSizes.front()));
    }
    if (container.headerFrames > 0 && container.headerFrames != stream.frames) {
        notes.push_back("the container's header counts " + Plural(container.headerFrames, "frame") +
                        ", the stream has " + std::to_string(stream.frames));
    }
    constexpr double kRateTolerance = 0.005;
    if (timing && timing->source != TimingSource::HeaderRate && container.headerRate.num > 0 &&
        container.headerRate.den > 0) {
        const double header = av_q2d(container.headerRate);
        if (std::fabs(header - timing->framesPerSecond) > kRateTolerance * timing->framesPerSecond) {
            notes.push_back("the container's header says " + RateText(header) + " frames/s, the timestamps give " +
                            RateText(timing->framesPerSecond));
        }
    }
    if (stream.refusedDirectories > 0) {
        const bool one = stream.refusedDirectories == 1;
        notes.push_back(Plural(stream.refusedDirectories, "frame") + (one ? " starts" : " start") +
                        " with a layer directory the library refuses (malformed, or without layers): no codec sees " +
                        (one ? "it" : "them"));
    }
    if (stream.unknownTypes > 0) {
        notes.push_back(Plural(stream.unknownTypes, "picture") + (stream.unknownTypes == 1 ? " has" : " have") +
                        " a type byte the UNDR codec refuses");
    }
    return notes;
}

// "4" or "4, 7, 10"
std::string QualityText(uint32_t indices) {
    std::string text;
    for (uint32_t q = 0; q < 32; ++q) {
        if ((indices >> q & 1u) != 0) text += (text.empty() ? "" : ", ") + std::to_string(q);
    }
    return text;
}

std::string KeyFramesText(const StreamFacts& stream) {
    if (stream.keyFrames == 0) return "none";
    const std::string count = std::to_string(stream.keyFrames);
    const std::string first = "frame " + std::to_string(stream.firstKeyFrames[0] + 1);
    if (stream.keyFrames == 1) return "1 (" + first + " only)";
    if (KeyFramesRegular(stream)) {
        if (stream.keyInterval == 1) return count + ", every frame";
        return count + ", every " + Plural(stream.keyInterval, "frame") + " from " + first;
    }
    if (static_cast<size_t>(stream.keyFrames) > kKeyFramesListed) {
        return count + ", at irregular intervals from " + first;
    }
    std::string list;
    for (size_t i = 0; i < static_cast<size_t>(stream.keyFrames); ++i) {
        list += (list.empty() ? "" : ", ") + std::to_string(stream.firstKeyFrames[i] + 1);
    }
    return count + ", at frames " + list;
}

std::string LayerCountsText(const StreamFacts& stream) {
    std::string text;
    for (size_t count = ZODUVA_MAX_LAYERS; count >= 1; --count) {
        if (stream.framesByLayerCount[count] == 0) continue;
        text += (text.empty() ? "" : ", ") + Plural(static_cast<int64_t>(count), "layer") + " in " +
                Plural(stream.framesByLayerCount[count], "frame");
    }
    return text;
}

void PrintText(const std::string& path, const ContainerFacts& container, const StreamFacts& stream) {
    const std::optional<PictureSize> picture = PictureOf(container, stream);
    const std::optional<Timing> timing = TimingOf(container, stream);
    std::printf("file        %s\n", path.c_str());
    std::printf("container   %s (%s)\n", container.format.c_str(), container.formatName.c_str());
    std::printf("codec       %s, FourCC %s", CodecText(container, stream).c_str(),
                FourccText(container.fourcc).c_str());
    if (container.tag != 0 && container.tag != container.fourcc) {
        std::printf(" (the container's tag: %s)", FourccText(container.tag).c_str());
    }
    std::printf("\n");
    if (picture) {
        std::printf("picture     %s, %s\n", SizeText(*picture).c_str(),
                    Convertible(*picture) ? "zoduva converts it" : "too large for zoduva");
    } else {
        std::printf("picture     size unknown\n");
    }
    std::printf("frames      %" PRId64, stream.frames);
    if (timing) {
        const char* source = timing->source == TimingSource::PictureClock ? " (from the picture headers' clock)"
                             : timing->source == TimingSource::HeaderRate ? " (the header's rate)"
                                                                          : "";
        std::printf(", %s frames/s%s, %.2f s", RateText(timing->framesPerSecond).c_str(), source, timing->seconds);
    }
    std::printf(", %" PRIu64 " bytes\n", stream.bytes);
    std::printf("key frames  %s\n", KeyFramesText(stream).c_str());
    if (stream.noPictureFrames + stream.emptyFrames > 0) {
        std::printf("no picture  %s (%" PRId64 " empty)\n",
                    Plural(stream.noPictureFrames + stream.emptyFrames, "frame").c_str(), stream.emptyFrames);
    }
    if (stream.largestFrame >= 0) {
        std::printf("largest     %zu bytes (frame %" PRId64 ")\n", stream.largestFrameBytes, stream.largestFrame + 1);
        // What the codec record's byte count cannot hold reaches only some
        // codec modules.
        if (stream.framesOverDataSize > 0) {
            std::printf(
                "over %d  %s over %d bytes: only codec modules that export DEC_FrameEx take %s (zoduva's own do)\n",
                ZODUVA_MAX_DATASIZE, Plural(stream.framesOverDataSize, "frame").c_str(), ZODUVA_MAX_DATASIZE,
                stream.framesOverDataSize == 1 ? "it" : "them");
        } else {
            std::printf("over %d  none: every frame fits the codec record\n", ZODUVA_MAX_DATASIZE);
        }
    }
    if (stream.layeredFrames > 0) {
        std::printf("layered     %" PRId64 " of %" PRId64 " frames: %s\n", stream.layeredFrames, stream.frames,
                    LayerCountsText(stream).c_str());
        for (size_t i = 0; i < stream.layers.size() && stream.layers[i].frames > 0; ++i) {
            const LayerStats& layer = stream.layers[i];
            std::printf("  layer %-3zu %s, %zu to %zu bytes, %" PRId64 " key, %" PRId64 " inter, %" PRId64
                        " without picture, quality index %s",
                        i + 1, Plural(layer.frames, "frame").c_str(), layer.smallestBytes, layer.largestBytes,
                        layer.keyFrames, layer.InterFrames(), layer.noPicture,
                        QualityText(layer.qualityIndices).c_str());
            if (layer.repeats > 0) std::printf(", %" PRId64 " repeating layer %zu", layer.repeats, i);
            std::printf("\n");
        }
    }
    for (const std::string& note : NotesOf(container, stream, timing)) std::printf("note: %s\n", note.c_str());
}

// ---- JSON ----

// A JSON string: quotes, backslashes and control characters escaped, and
// any byte that is not part of valid UTF-8 (file names need not be) as
// U+FFFD, so that the output always parses.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the length and the range of the second byte
        // that rules out overlong forms, surrogates and values past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        }
        bool valid = length > 0 && size - i >= length && bytes[i + 1] >= low && bytes[i + 1] <= high;
        for (size_t k = 2; valid && k < length; ++k) valid = bytes[i + k] >= 0x80 && bytes[i + k] <= 0xbf;
        if (!valid) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Members of one object, in the order added.
class JsonObject {
public:
    JsonObject& Add(const char* key, const std::string& json) {
        text_ += (text_.empty() ? "" : ",") + JsonString(key) + ":" + json;
        return *this;
    }
    JsonObject& Text(const char* key, const std::string& value) { return Add(key, JsonString(value)); }
    JsonObject& Integer(const char* key, int64_t value) { return Add(key, std::to_string(value)); }
    JsonObject& Bool(const char* key, bool value) { return Add(key, value ? "true" : "false"); }
    std::string Json() const { return "{" + text_ + "}"; }

private:
    std::string text_;
};

std::string JsonArray(const std::vector<std::string>& members) {
    std::string text;
    for (const std::string& member : members) text += (text.empty() ? "" : ",") + member;
    return "[" + text + "]";
}

std::string JsonSize(PictureSize size) {
    return JsonObject().Integer("width", size.width).Integer("height", size.height).Json();
}

std::string JsonLayer(size_t index, const LayerStats& layer) {
    std::vector<std::string> qualities;
    for (uint32_t q = 0; q < 32; ++q) {
        if ((layer.qualityIndices >> q & 1u) != 0) qualities.push_back(std::to_string(q));
    }
    return JsonObject()
        .Integer("layer", static_cast<int64_t>(index + 1))
        .Integer("frames", layer.frames)
        .Integer("repeats", layer.repeats)
        .Integer("smallestBytes", static_cast<int64_t>(layer.smallestBytes))
        .Integer("largestBytes", static_cast<int64_t>(layer.largestBytes))
        .Integer("keyFrames", layer.keyFrames)
        .Integer("interFrames", layer.InterFrames())
        .Integer("withoutPicture", layer.noPicture)
        .Add("qualityIndices", JsonArray(qualities))
        .Json();
}

void PrintJson(const std::string& path, const ContainerFacts& container, const StreamFacts& stream) {
    const std::optional<PictureSize> picture = PictureOf(container, stream);
    const std::optional<Timing> timing = TimingOf(container, stream);
    std::vector<std::string> sizes, layers, notes, layerCounts;
    for (const PictureSize& size : stream.pictureSizes) sizes.push_back(JsonSize(size));
    for (size_t i = 0; i < stream.layers.size() && stream.layers[i].frames > 0; ++i) {
        layers.push_back(JsonLayer(i, stream.layers[i]));
    }
    for (const std::string& note : NotesOf(container, stream, timing)) notes.push_back(JsonString(note));
    std::vector<std::string> keyFrames;
    for (size_t i = 0; i < std::min(kKeyFramesListed, static_cast<size_t>(stream.keyFrames)); ++i) {
        keyFrames.push_back(std::to_string(stream.firstKeyFrames[i] + 1));
    }
    JsonObject byCount;
    for (size_t count = 1; count <= ZODUVA_MAX_LAYERS; ++count) {
        if (stream.framesByLayerCount[count] > 0) {
            byCount.Integer(std::to_string(count).c_str(), stream.framesByLayerCount[count]);
        }
    }
    JsonObject header;
    if (container.header.width > 0) {
        header.Integer("width", container.header.width).Integer("height", container.header.height);
    }
    if (container.headerFrames > 0) header.Integer("frames", container.headerFrames);
    if (container.headerRate.num > 0 && container.headerRate.den > 0) {
        header.Add("framesPerSecond", JsonNumber(av_q2d(container.headerRate)));
    }
    // Frame numbers count from 1, as convert numbers its images.
    const auto frameNumber = [](int64_t index) { return index >= 0 ? std::to_string(index + 1) : std::string("null"); };
    JsonObject object;
    object.Text("file", path)
        .Text("container", container.format)
        .Text("containerName", container.formatName)
        .Text("codec", CodecText(container, stream))
        .Text("fourcc", FourccText(container.fourcc))
        .Add("containerTag", container.tag != 0 ? JsonString(FourccText(container.tag)) : "null")
        .Add("width", picture ? std::to_string(picture->width) : "null")
        .Add("height", picture ? std::to_string(picture->height) : "null")
        .Bool("convertible", picture && Convertible(*picture))
        .Add("pictureSizes", JsonArray(sizes))
        .Add("header", header.Json())
        .Integer("frames", stream.frames)
        .Add("bytes", std::to_string(stream.bytes))
        .Add("framesPerSecond", timing ? JsonNumber(timing->framesPerSecond) : "null")
        .Add("seconds", timing ? JsonNumber(timing->seconds) : "null")
        .Add("rateFrom", timing ? JsonString(TimingSourceName(timing->source)) : "null")
        .Integer("keyFrames", stream.keyFrames)
        .Add("firstKeyFrames", JsonArray(keyFrames))
        .Add("keyFrameInterval", KeyFramesRegular(stream) ? std::to_string(stream.keyInterval) : "null")
        .Integer("extendedHeaders", stream.extendedHeaders)
        .Integer("framesWithoutPicture", stream.noPictureFrames + stream.emptyFrames)
        .Integer("emptyFrames", stream.emptyFrames)
        .Integer("largestFrameBytes", static_cast<int64_t>(stream.largestFrameBytes))
        .Add("largestFrame", frameNumber(stream.largestFrame))
        .Integer("maxDataSize", ZODUVA_MAX_DATASIZE)
        .Integer("framesOverMaxDataSize", stream.framesOverDataSize)
        .Integer("layeredFrames", stream.layeredFrames)
        .Integer("refusedLayerDirectories", stream.refusedDirectories)
        .Add("framesByLayerCount", byCount.Json())
        .Add("layers", JsonArray(layers))
        .Add("notes", JsonArray(notes));
    std::printf("%s\n", object.Json().c_str());
}

}  // namespace

int RunInfo(const Arguments& arguments) {
    if (ShowHelpIfAsked(arguments, kInfoUsage)) return 0;
    OptionParser parser({"--json"}, {});
    std::string error;
    if (!parser.Parse(arguments, error)) return Fail(error);
    if (parser.Positionals().size() != 1) return Fail("info needs one FILE (see zoduva info --help)");
    const std::string& path = parser.Positionals()[0];
    // The file is read twice (once to be judged as every command judges it,
    // once for the facts), which a pipe cannot give.
    if (path == "-") return Fail("info reads a file, not standard input");
    // VideoInput's refusals are the messages every command gives for a
    // missing file, a file that is not video, or another codec.
    if (!VideoInput::Open(path, error)) return Fail(error);
    ContainerFacts container;
    StreamFacts stream;
    if (!ReadStreamFacts(path, container, stream, error)) return Fail(error);
    if (parser.Has("--json")) {
        PrintJson(path, container, stream);
    } else {
        PrintText(path, container, stream);
    }
    return 0;
}

}  // namespace zoduva_tool
