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
#include "play_timeline.h"
#include "progress.h"
#include "usage.h"
#include "video_input.h"
#include "wording.h"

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

// RGB555 words as RGB565: green's five bits widened to six by repeating its
// top bit, as a display would.
std::vector<uint8_t> WidenedToRgb565(const std::vector<uint8_t>& rgb555) {
    std::vector<uint8_t> words(rgb555.size());
    for (size_t i = 0; i + 1 < rgb555.size(); i += 2) {
        const uint32_t word = rgb555[i] | static_cast<uint32_t>(rgb555[i + 1]) << 8;
        const uint32_t green = word >> 5 & 0x1F;
        const uint32_t wide = (word & 0x7C00) << 1 | (green << 1 | green >> 4) << 5 | (word & 0x1F);
        words[i] = static_cast<uint8_t>(wide);
        words[i + 1] = static_cast<uint8_t>(wide >> 8);
    }
    return words;
}

// Raw frames on standard output, for a pipe into ffmpeg -f rawvideo: each
// picture top row first, 24-bit as bgr24 (8-bit too, through its palette),
// 16-bit as rgb555le or, with --rgb565, rgb565le throughout (the library
// gives a stream's first frame as RGB555: it is widened).
bool WriteRawFrame(const FrameImage& image, bool rgb565, std::string& error) {
    std::vector<uint8_t> bgr;
    const std::vector<uint8_t>* bytes = &image.rows;
    if (rgb565 && image.kind == PixelKind::Rgb555) {
        bgr = WidenedToRgb565(image.rows);
        bytes = &bgr;
    } else if (image.kind == PixelKind::Palette8) {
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
    static std::unique_ptr<FrameSink> Open(const std::string& output, int32_t scale, bool rgb565, std::string& error) {
        auto sink = std::unique_ptr<FrameSink>(new FrameSink);
        sink->output_ = output;
        sink->scale_ = scale;
        sink->rgb565_ = rgb565;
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
            last_ = image;
            hasPicture_ = true;
            return WriteImage(error);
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
    // Images are numbered by input frame: such a frame writes the picture
    // before it under its own number, and one before any picture leaves its
    // number out.
    bool Repeat(const PacketTime& time, std::string& error) {
        if (pattern_) {
            ++frames_;
            if (!hasPicture_) {
                ++numbersLeftOut_;
                return true;
            }
            return WriteImage(error);
        }
        if (frames_ == 0) return true;
        ++frames_;
        return Put(time, error);
    }

    // Image numbers no picture was written under (input frames before the
    // first picture).
    long long NumbersLeftOut() const { return numbersLeftOut_; }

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
    bool WriteImage(std::string& error) {
        const std::string name = pattern_->Name(frames_);
        return pattern_->Format() == ImageFormat::Png ? WritePng(name, last_, error) : WriteBmp(name, last_, error);
    }

    bool Put(const PacketTime& time, std::string& error) {
        return toStandardOutput_ ? WriteRawFrame(last_, rgb565_, error) : animation_->Add(last_, time.pts, error);
    }

    std::string output_;
    std::optional<FramePattern> pattern_;
    std::unique_ptr<AnimationWriter> animation_;
    bool toStandardOutput_ = false;
    FrameImage last_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    long long frames_ = 0;
    bool hasPicture_ = false;
    long long numbersLeftOut_ = 0;
    bool sizeChangeReported_ = false;
    int32_t scale_ = 1;
    bool rgb565_ = false;  // raw 16-bit frames all RGB565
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

// What became of the input frames.
struct FrameCounts {
    long long converted = 0;   // a new picture converted
    long long rejected = 0;    // refused by the decoder (a damaged frame)
    long long refused = 0;     // a picture over the library's size limit, and the frames after it until a key frame
    long long noPicture = 0;   // without a picture of its own
    long long passedOver = 0;  // completed while the library waited for a key frame, nothing converted
};

// The frames that show the picture before them, by cause.
std::string RepeatedBreakdown(const FrameCounts& counts) {
    std::string text;
    auto add = [&](long long count, const char* what) {
        if (count == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + what;
    };
    add(counts.rejected, "rejected");
    add(counts.refused, "refused");
    add(counts.passedOver, "passed over until a key frame");
    add(counts.noPicture, "without a picture");
    return text;
}

// Why nothing was converted, in the words a user can act on.
std::string NothingConverted(long long packets, const FrameCounts& counts, const std::string& tooLarge) {
    if (!tooLarge.empty()) return tooLarge;
    if (packets == 0) return "the input holds no frames";
    if (counts.rejected == packets) {
        return "no frame could be converted: the decoder rejected all " + std::to_string(packets) + " frames";
    }
    return "no frame could be converted (" + RepeatedBreakdown(counts) + ")";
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
    auto sink = FrameSink::Open(request.output, request.options.zoom ? 2 : 1, request.options.rgb565, error);
    if (!sink) return Fail(error);
    std::unique_ptr<AtomicFile> raw;
    if (request.raw) {
        raw = AtomicFile::Create(*request.raw, error);
        if (!raw) return Fail(error);
    }

    DecodeSession session(stream, request.options);
    Progress progress("converting", request.frameLimit >= 0 ? request.frameLimit : stream.frameCountEstimate, request.quiet);
    long long packets = 0;
    FrameCounts counts;
    int64_t updated = 0, macroblocks = 0, lastStep = 0;
    std::vector<uint8_t> packet;
    PacketTime time, previous;
    std::string tooLarge;
    H263HeaderReader headers;
    // The library waits for a key frame at the start and after a frame it
    // rejects: the frames before it bring no picture of their own.
    bool waiting = true, refusing = false;
    const auto start = std::chrono::steady_clock::now();
    while ((request.frameLimit < 0 || packets < request.frameLimit) && input->NextPacket(packet, time, error)) {
        if (packets > 0 && time.pts > previous.pts) lastStep = time.pts - previous.pts;
        previous = time;
        ++packets;
        const int16_t status = session.Decode(packet);
        const bool completed = DecodeSession::Completed(status);
        const bool noPicture = completed && !packet.empty() && packet[0] == zoduva::kNoPictureType;
        // While the library waits it completes other frames with the
        // picture it holds (converting it again where the map says).
        const bool passedOver = completed && !noPicture && waiting && !IsKeyPacket(stream.fourcc, packet);
        if (completed && !noPicture && !passedOver) {
            waiting = refusing = false;
            ++counts.converted;
            updated += session.UpdatedMacroblocks();
            macroblocks += session.MacroblocksPerFrame();
            if (raw && !raw->Write(session.Buffer().data(), session.Buffer().size(), error)) return Fail(error);
            if (!sink->Add(session.Image(), time, stream.framesPerSecond, error)) return Fail(error);
        } else {
            // The library resumes at the next key frame; the picture stays.
            if (!sink->Repeat(time, error)) return Fail(error);
            // A picture the library cannot take is named, not just counted.
            H263PictureHeader header;
            std::string reason;
            if (status < 0 && stream.fourcc == ZODUVA_FOURCC_H263 && headers.Read(packet.data(), packet.size(), header) &&
                !PictureFitsTheLibrary(header.width, header.height, reason)) {
                refusing = true;
                if (tooLarge.empty()) tooLarge = request.input + ": " + reason;
            }
            if (status < 0) waiting = true;
            if (refusing) {
                ++counts.refused;
            } else if (status < 0) {
                ++counts.rejected;
            } else if (passedOver) {
                ++counts.passedOver;
            } else {
                ++counts.noPicture;
            }
        }
        progress.Update(packets);
    }
    progress.Finish();
    if (!error.empty()) return Fail(request.input + ": " + error);
    if (counts.converted == 0) return Fail(NothingConverted(packets, counts, tooLarge));
    if (!sink->Finish(EndOf(previous, lastStep, stream.framesPerSecond), error)) return Fail(error);
    if (raw && !raw->Commit(error)) return Fail(error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!request.quiet) {
        std::fprintf(stderr, "%s converted in %.2f s (%.0f frames/s), ", Plural(counts.converted, "frame").c_str(), seconds,
                     seconds > 0 ? static_cast<double>(counts.converted) / seconds : 0.0);
        if (macroblocks > 0) {
            std::fprintf(stderr, "%.1f%% of macroblocks updated",
                         100.0 * static_cast<double>(updated) / static_cast<double>(macroblocks));
        } else {
            std::fprintf(stderr, "no macroblock converted (pictures smaller than 16 x 16)");
        }
        const long long repeated = packets - counts.converted;
        if (repeated > 0) {
            std::fprintf(stderr, "; %lld of %lld frames show the picture before them (%s)", repeated, packets,
                         RepeatedBreakdown(counts).c_str());
        }
        std::fprintf(stderr, "\n");
    }
    if (counts.refused > 0) {
        std::fprintf(stderr, "zoduva: %s: %lld frames refused (the picture before them shows instead)\n",
                     tooLarge.c_str(), counts.refused);
    }
    if (counts.rejected > 0) {
        std::fprintf(stderr, "zoduva: the decoder rejected %lld of %lld frames (conversion went on at the next key frame)\n",
                     counts.rejected, packets);
    }
    if (sink->NumbersLeftOut() > 0) {
        std::fprintf(stderr, "zoduva: the first %lld input frames gave no picture: the images start at number %lld\n",
                     sink->NumbersLeftOut(), sink->NumbersLeftOut() + 1);
    }
    return 0;
}

}  // namespace zoduva_tool
