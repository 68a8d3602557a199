// zoduva convert: every packet through DecFrame, as a host feeds it, and
// every completed frame out as an image, an animation frame or raw bytes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "animation_writer.h"
#include "atomic_file.h"
#include "h263_header.h"
#include "commands.h"
#include "decode_session.h"
#include "image_writers.h"
#include "option_parser.h"
#include "output_pattern.h"
#include "progress.h"
#include "usage.h"
#include "video_input.h"

namespace zoduva_tool {

int Fail(const std::string& message) {
    std::fprintf(stderr, "zoduva: %s\n", message.c_str());
    return 1;
}

bool ShowHelpIfAsked(const Arguments& arguments, const char* usage) {
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return true;
        }
    }
    return false;
}

namespace {

struct ConvertRequest {
    std::string input;
    std::string output;
    std::optional<std::string> raw;
    OutputOptions options;
    long long frameLimit = -1;
    bool quiet = false;
};

bool ReadRequest(const Arguments& arguments, ConvertRequest& request, std::string& error) {
    OptionParser parser({"--rgb565", "--zoom", "--top-down", "--scanlines", "--quiet", "-n"},
                        {"-o", "--bpp", "--level", "--display-mode", "--frames", "--raw"});
    if (!parser.Parse(arguments, error)) return false;
    if (parser.Positionals().size() != 1 || !parser.Value("-o")) {
        error = "convert needs one INPUT and -o OUTPUT (see zoduva convert --help)";
        return false;
    }
    request.input = parser.Positionals()[0];
    request.output = *parser.Value("-o");
    request.raw = parser.Value("--raw");
    long long mode = 0;
    if (!ReadOutputOptions(parser, request.options, error) ||
        !parser.Integer("--display-mode", -1000000, 1000000, mode, error) ||
        !parser.Integer("--frames", 1, 1LL << 40, request.frameLimit, error)) {
        return false;
    }
    request.options.topDown = parser.Has("--top-down");
    request.options.displayMode = static_cast<int32_t>(mode);
    request.quiet = parser.Has("--quiet");
    KeepExistingFiles(parser.Has("-n"));
    return true;
}

// Raw frames on standard output, for a pipe into ffmpeg -f rawvideo: each
// picture top row first, 24-bit as bgr24 (8-bit too, through its palette),
// 16-bit as rgb555le or rgb565le.
bool WriteRawFrame(const FrameImage& image, std::string& error) {
    std::vector<uint8_t> bgr;
    const std::vector<uint8_t>* bytes = &image.rows;
    if (image.kind == PixelKind::Palette8) {
        bgr.reserve(image.rows.size() * 3);
        for (uint8_t index : image.rows) {
            const RgbQuad& entry = image.palette[index];
            bgr.insert(bgr.end(), {entry.rgbBlue, entry.rgbGreen, entry.rgbRed});
        }
        bytes = &bgr;
    }
    if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size()) {
        error = WriteError("standard output", std::strerror(errno));
        return false;
    }
    return true;
}

// Where completed frames go: numbered images, one animation or video, or
// raw frames on standard output. A file of frames keeps the size of its
// first frame and the input's timing: a later picture of another size is
// centred in it, and an input frame that brought no new picture (rejected
// by the decoder, or without a picture) shows the picture before it again.
class FrameSink {
public:
    // scale: output pixels per picture pixel (2 with --zoom).
    static std::unique_ptr<FrameSink> Open(const std::string& output, int32_t scale, std::string& error) {
        auto sink = std::unique_ptr<FrameSink>(new FrameSink);
        sink->output_ = output;
        sink->scale_ = scale;
        if (output == "-") {
            if (isatty(STDOUT_FILENO) == 1) {
                error = "-o - writes raw frames: send them to a file or a pipe, not a terminal";
                return nullptr;
            }
            sink->toStandardOutput_ = true;
            return sink;
        }
        if (HasFrameField(output)) {
            sink->pattern_ = FramePattern::Parse(output, error);
            if (!sink->pattern_) return nullptr;
            return sink;
        }
        if (!IsAnimationPath(output)) {
            error = "cannot tell the output format of " + output +
                    ": give a pattern such as frames/%05d.png or frames/%05d.bmp, a .gif, .apng, .mkv or .mp4 "
                    "file, or - for raw frames on standard output";
            return nullptr;
        }
        return sink;
    }

    bool Add(const FrameImage& image, const PacketTime& time, double framesPerSecond, std::string& error) {
        ++frames_;
        if (pattern_) {
            const std::string name = pattern_->Name(frames_);
            return pattern_->Format() == ImageFormat::Png ? WritePng(name, image, error) : WriteBmp(name, image, error);
        }
        if (frames_ == 1) {
            width_ = image.width;
            height_ = image.height;
            if (!toStandardOutput_) {
                animation_ = AnimationWriter::Open(output_, width_, height_, time.timeBaseNumerator,
                                                   time.timeBaseDenominator, framesPerSecond, error);
                if (!animation_) return false;
            }
        }
        if (image.width != width_ || image.height != height_) {
            if (!sizeChangeReported_) {
                // Picture sizes, as info names them; the frame is the output's.
                std::fprintf(stderr, "zoduva: the picture changes from %d x %d to %d x %d at frame %lld; later frames%s "
                             "are centred in %d x %d\n", width_ / scale_, height_ / scale_, image.width / scale_,
                             image.height / scale_, frames_, scale_ > 1 ? ", at 2x," : "", width_, height_);
                sizeChangeReported_ = true;
            }
            last_ = Centred(image, width_, height_);
        } else {
            last_ = image;
        }
        return Put(time, error);
    }

    // The picture before again, for an input frame without a new one.
    bool Repeat(const PacketTime& time, std::string& error) {
        if (pattern_ || frames_ == 0) return true;
        ++frames_;
        return Put(time, error);
    }

    bool Finish(int64_t endPts, std::string& error) {
        if (toStandardOutput_) {
            if (std::fflush(stdout) != 0) {
                error = WriteError("standard output", std::strerror(errno));
                return false;
            }
            return true;
        }
        return !animation_ || animation_->Finish(endPts, error);
    }

private:
    bool Put(const PacketTime& time, std::string& error) {
        return toStandardOutput_ ? WriteRawFrame(last_, error) : animation_->Add(last_, time.pts, error);
    }

    std::string output_;
    std::optional<FramePattern> pattern_;
    std::unique_ptr<AnimationWriter> animation_;
    bool toStandardOutput_ = false;
    FrameImage last_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    long long frames_ = 0;
    bool sizeChangeReported_ = false;
    int32_t scale_ = 1;
};

// When the last frame ends: its own duration, else the step between the
// last two frames, else one frame at the stream's rate.
int64_t EndOf(const PacketTime& last, int64_t lastStep, double framesPerSecond) {
    if (last.duration > 0) return last.pts + last.duration;
    if (lastStep > 0) return last.pts + lastStep;
    const double ticks = static_cast<double>(last.timeBaseDenominator) /
                         (static_cast<double>(last.timeBaseNumerator) * (framesPerSecond > 0 ? framesPerSecond : 25.0));
    return last.pts + std::max<int64_t>(1, static_cast<int64_t>(ticks + 0.5));
}

// Why nothing was converted, in the words a user can act on.
std::string NothingConverted(long long packets, long long rejected, long long noPicture, const std::string& tooLarge) {
    if (!tooLarge.empty()) return tooLarge;
    if (packets == 0) return "the input holds no frames";
    if (rejected == packets) {
        return "no frame could be converted: the decoder rejected all " + std::to_string(packets) + " frames";
    }
    return "no frame could be converted (" + std::to_string(rejected) + " rejected, " + std::to_string(noPicture) +
           " without a picture)";
}

}  // namespace

int RunConvert(const Arguments& arguments) {
    if (ShowHelpIfAsked(arguments, kConvertUsage)) return 0;
    ConvertRequest request;
    std::string error;
    if (!ReadRequest(arguments, request, error)) return Fail(error);
    // Nothing is sized from a header the library could not convert.
    auto input = OpenConvertibleInput(request.input, error);
    if (!input) return Fail(error);
    const VideoStreamInfo& stream = input->Info();
    auto sink = FrameSink::Open(request.output, request.options.zoom ? 2 : 1, error);
    if (!sink) return Fail(error);
    std::unique_ptr<AtomicFile> raw;
    if (request.raw) {
        raw = AtomicFile::Create(*request.raw, error);
        if (!raw) return Fail(error);
    }

    DecodeSession session(stream, request.options);
    Progress progress("converting", request.frameLimit >= 0 ? request.frameLimit : stream.frameCountEstimate, request.quiet);
    long long packets = 0, completed = 0, rejected = 0, noPicture = 0;
    int64_t updated = 0, macroblocks = 0, lastStep = 0;
    std::vector<uint8_t> packet;
    PacketTime time, previous;
    std::string tooLarge;
    H263HeaderReader headers;
    const auto start = std::chrono::steady_clock::now();
    while ((request.frameLimit < 0 || packets < request.frameLimit) && input->NextPacket(packet, time, error)) {
        if (packets > 0 && time.pts > previous.pts) lastStep = time.pts - previous.pts;
        previous = time;
        ++packets;
        const int16_t status = session.Decode(packet);
        if (DecodeSession::Completed(status)) {
            ++completed;
            updated += session.UpdatedMacroblocks();
            macroblocks += session.MacroblocksPerFrame();
            if (raw && !raw->Write(session.Buffer().data(), session.Buffer().size(), error)) return Fail(error);
            if (!sink->Add(session.Image(), time, stream.framesPerSecond, error)) return Fail(error);
        } else {
            // The library resumes at the next key frame; the picture stays.
            status < 0 ? ++rejected : ++noPicture;
            if (!sink->Repeat(time, error)) return Fail(error);
            // A picture the library cannot take is named, not just counted.
            H263PictureHeader header;
            if (status < 0 && tooLarge.empty() && stream.fourcc == ZODUVA_FOURCC_H263 &&
                headers.Read(packet.data(), packet.size(), header) &&
                !PictureFitsTheLibrary(header.width, header.height, tooLarge)) {
                tooLarge = request.input + ": " + tooLarge;
            }
        }
        progress.Update(packets);
    }
    progress.Finish();
    if (!error.empty()) return Fail(request.input + ": " + error);
    if (completed == 0) return Fail(NothingConverted(packets, rejected, noPicture, tooLarge));
    if (!sink->Finish(EndOf(previous, lastStep, stream.framesPerSecond), error)) return Fail(error);
    if (raw && !raw->Commit(error)) return Fail(error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!request.quiet) {
        std::fprintf(stderr, "%lld frames converted in %.2f s (%.0f frames/s), ", completed, seconds,
                     seconds > 0 ? static_cast<double>(completed) / seconds : 0.0);
        if (macroblocks > 0) {
            std::fprintf(stderr, "%.1f%% of macroblocks updated",
                         100.0 * static_cast<double>(updated) / static_cast<double>(macroblocks));
        } else {
            std::fprintf(stderr, "no macroblock converted (pictures smaller than 16 x 16)");
        }
        if (noPicture > 0) std::fprintf(stderr, ", %lld without a picture", noPicture);
        std::fprintf(stderr, "\n");
    }
    if (rejected > 0) {
        std::fprintf(stderr, "zoduva: the decoder rejected %lld of %lld frames (conversion went on at the next key frame)\n",
                     rejected, packets);
    }
    return 0;
}

}  // namespace zoduva_tool
