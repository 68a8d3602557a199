// zoduva convert: every packet through DecFrame, as a host feeds it, and
// every completed frame out as an image, an animation frame or raw bytes.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "animation_writer.h"
#include "atomic_file.h"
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
    OptionParser parser({"--rgb565", "--zoom", "--top-down", "--quiet"},
                        {"-o", "--bpp", "--level", "--display-mode", "--frames", "--raw"});
    if (!parser.Parse(arguments, error)) return false;
    if (parser.Positionals().size() != 1 || !parser.Value("-o")) {
        error = "convert needs one INPUT and -o OUTPUT (see zoduva convert --help)";
        return false;
    }
    request.input = parser.Positionals()[0];
    request.output = *parser.Value("-o");
    request.raw = parser.Value("--raw");
    long long bpp = 24, level = 1, mode = 0;
    if (!parser.Integer("--bpp", 8, 24, bpp, error) || !parser.Integer("--level", 1, 127, level, error) ||
        !parser.Integer("--display-mode", -1000000, 1000000, mode, error) ||
        !parser.Integer("--frames", 0, 1LL << 40, request.frameLimit, error)) {
        return false;
    }
    if (bpp != 8 && bpp != 16 && bpp != 24) {
        error = "--bpp takes 8, 16 or 24";
        return false;
    }
    request.options.bitCount = static_cast<uint16_t>(bpp);
    request.options.rgb565 = parser.Has("--rgb565");
    request.options.zoom = parser.Has("--zoom");
    request.options.topDown = parser.Has("--top-down");
    request.options.level = static_cast<int32_t>(level);
    request.options.displayMode = static_cast<int32_t>(mode);
    request.quiet = parser.Has("--quiet");
    return true;
}

// Where completed frames go: numbered images or one animation.
class FrameSink {
public:
    static std::unique_ptr<FrameSink> Open(const std::string& output, const VideoStreamInfo& stream,
                                           const OutputOptions& options, std::string& error) {
        auto sink = std::unique_ptr<FrameSink>(new FrameSink);
        if (HasFrameField(output)) {
            sink->pattern_ = FramePattern::Parse(output, error);
            if (!sink->pattern_) return nullptr;
            return sink;
        }
        if (!IsAnimationPath(output)) {
            error = "cannot tell the output format of " + output +
                    ": give a pattern such as frames/%05d.png or frames/%05d.bmp, or a .gif, .apng, .mkv or .mp4 file";
            return nullptr;
        }
        const int32_t scale = options.zoom ? 2 : 1;
        const auto rate = static_cast<int32_t>(stream.framesPerSecond + 0.5);
        sink->animation_ = AnimationWriter::Open(output, stream.width * scale, stream.height * scale, rate > 0 ? rate : 25, error);
        return sink->animation_ ? std::move(sink) : nullptr;
    }

    bool Add(const FrameImage& image, std::string& error) {
        ++frames_;
        if (animation_) return animation_->Add(image, error);
        const std::string name = pattern_->Name(frames_);
        return pattern_->Format() == ImageFormat::Png ? WritePng(name, image, error) : WriteBmp(name, image, error);
    }

    bool Finish(std::string& error) { return !animation_ || animation_->Finish(error); }

private:
    std::optional<FramePattern> pattern_;
    std::unique_ptr<AnimationWriter> animation_;
    long long frames_ = 0;
};

}  // namespace

int RunConvert(const Arguments& arguments) {
    if (ShowHelpIfAsked(arguments, kConvertUsage)) return 0;
    ConvertRequest request;
    std::string error;
    if (!ReadRequest(arguments, request, error)) return Fail(error);
    auto input = VideoInput::Open(request.input, error);
    if (!input) return Fail(error);
    const VideoStreamInfo& stream = input->Info();
    auto sink = FrameSink::Open(request.output, stream, request.options, error);
    if (!sink) return Fail(error);
    std::unique_ptr<AtomicFile> raw;
    if (request.raw) {
        raw = AtomicFile::Create(*request.raw, error);
        if (!raw) return Fail(error);
    }

    DecodeSession session(stream, request.options);
    Progress progress("converting", request.frameLimit >= 0 ? request.frameLimit : stream.frameCountEstimate, request.quiet);
    long long packets = 0, completed = 0, rejected = 0, noPicture = 0;
    int64_t updated = 0;
    std::vector<uint8_t> packet;
    const auto start = std::chrono::steady_clock::now();
    while ((request.frameLimit < 0 || packets < request.frameLimit) && input->NextPacket(packet, error)) {
        ++packets;
        const int16_t status = session.Decode(packet);
        if (status < 0) {
            ++rejected;  // the library resumes at the next key frame
        } else if (!DecodeSession::Completed(status)) {
            ++noPicture;
        } else {
            ++completed;
            updated += session.UpdatedMacroblocks();
            if (raw && !raw->Write(session.Buffer().data(), session.Buffer().size(), error)) return Fail(error);
            if (!sink->Add(session.Image(), error)) return Fail(error);
        }
        progress.Update(packets);
    }
    progress.Finish();
    if (!error.empty()) return Fail(request.input + ": " + error);
    if (!sink->Finish(error)) return Fail(error);
    if (raw && !raw->Commit(error)) return Fail(error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!request.quiet) {
        const double blocks = static_cast<double>(completed) * static_cast<double>(session.MacroblocksPerFrame());
        std::fprintf(stderr, "%lld frames converted in %.2f s (%.0f frames/s), %.1f%% of macroblocks updated",
                     completed, seconds, seconds > 0 ? static_cast<double>(completed) / seconds : 0.0,
                     blocks > 0 ? 100.0 * static_cast<double>(updated) / blocks : 0.0);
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
