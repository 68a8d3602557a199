// zoduva play: a window that shows the library's output buffer as a host
// keeps it, at the file's own timing, with seeking, a change of format,
// zoom or layer level while playing, and an overlay of the macroblocks the
// library updated in the last frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "decode_session.h"
#include "image_writers.h"
#include "option_parser.h"
#include "play_timeline.h"
#include "player_window.h"
#include "usage.h"
#include "video_input.h"

namespace zoduva_tool {
namespace {

struct PlayRequest {
    std::string input;
    OutputOptions options;
    long long frameLimit = 0;  // 0: play to the end
    std::optional<std::string> screenshot;
    std::vector<PlayerKey> keys;  // pressed in order once the first frame shows
    bool overlay = false;
};

bool ParsePlayRequest(const Arguments& arguments, PlayRequest& request, std::string& error) {
    OptionParser parser({"--rgb565", "--zoom", "--scanlines", "--overlay"},
                        {"--bpp", "--level", "--frames", "--screenshot", "--keys"});
    if (!parser.Parse(arguments, error)) return false;
    if (parser.Positionals().size() != 1) {
        error = "play needs one INPUT (see zoduva play --help)";
        return false;
    }
    request.input = parser.Positionals()[0];
    if (!ReadOutputOptions(parser, request.options, error) ||
        !parser.Integer("--frames", 1, 1LL << 40, request.frameLimit, error)) {
        return false;
    }
    request.screenshot = parser.Value("--screenshot");
    if (request.screenshot && request.frameLimit == 0) {
        error = "--screenshot needs --frames N: the window is saved after N frames";
        return false;
    }
    if (const auto keys = parser.Value("--keys")) {
        if (!ParsePlayerKeys(*keys, request.keys, error)) return false;
    }
    request.overlay = parser.Has("--overlay");
    return true;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

// The formats 'f' steps through.
struct Format {
    uint16_t bitCount;
    bool rgb565;
};
constexpr Format kFormats[] = {{8, false}, {16, false}, {16, true}, {24, false}};

size_t FormatIndex(const OutputOptions& options) {
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        if (kFormats[i].bitCount == options.bitCount && (options.bitCount != 16 || kFormats[i].rgb565 == options.rgb565)) {
            return i;
        }
    }
    return std::size(kFormats) - 1;
}

// The format of what is shown: the opening frame of an RGB565 stream is
// RGB555 (the library resets the layout when a stream opens).
const char* FormatName(PixelKind kind) {
    switch (kind) {
        case PixelKind::Palette8: return "8-bit";
        case PixelKind::Rgb555: return "RGB555";
        case PixelKind::Rgb565: return "RGB565";
        case PixelKind::Rgb24: break;
    }
    return "24-bit";
}

// The player: a timeline of the file's packets, a stream through the library
// positioned on one of them, and the window.
class Player {
public:
    Player(const Timeline& timeline, const VideoStreamInfo& info, const PlayRequest& request, PlayerWindow& window)
        : timeline_(timeline), info_(info), options_(request.options), window_(window), overlay_(request.overlay) {}

    // Shows frame index exactly: from the key frame at or before it, every
    // frame before it decoded with the display off, then it with the display
    // on (the library then converts the whole picture).
    void ShowFrame(size_t index) {
        index = std::min(index, timeline_.Size() - 1);
        const size_t key = timeline_.KeyFrameAtOrBefore(index);
        session_ = std::make_unique<DecodeSession>(info_, options_);
        session_->SetDisplayMode(ZODUVA_DISPLAY_DECODE_ONLY);
        for (size_t i = key; i < index; ++i) session_->Decode(timeline_.Packet(i).bytes);
        session_->SetDisplayMode(ZODUVA_DISPLAY_SHOW);
        DecodeCurrent(index);
    }

    // The next frame of the stream, as a host plays it.
    void Advance() {
        if (!session_ || position_ + 1 >= timeline_.Size()) return;
        DecodeCurrent(position_ + 1);
    }

    bool AtEnd() const { return position_ + 1 >= timeline_.Size(); }
    size_t Position() const { return position_; }
    OutputOptions& Options() { return options_; }
    bool& Overlay() { return overlay_; }

    // The window brought up to date with the buffer and the status line.
    void Present(bool paused) {
        const FrameImage image = session_->Image();
        std::vector<uint8_t> noMap;
        const std::vector<uint8_t>& map = overlay_ ? session_->UpdatedMap() : noMap;
        char status[256];
        const double share =
            lastMacroblocks_ > 0 ? 100.0 * static_cast<double>(lastUpdated_) / static_cast<double>(lastMacroblocks_) : 0.0;
        std::snprintf(status, sizeof status, "frame %zu/%zu  %.2f s%s\n%s %dx  level %d  updated %s  rejected %lld",
                      position_ + 1, timeline_.Size(), timeline_.Packet(position_).seconds, paused ? "  paused" : "",
                      FormatName(image.kind), options_.zoom ? 2 : 1, options_.level,
                      lastMacroblocks_ > 0 ? (std::to_string(static_cast<int>(std::lround(share))) + "%").c_str()
                                           : "none (under 16 x 16)",
                      static_cast<long long>(rejected_.size()));
        window_.Show(image, map, options_.zoom ? 2 : 1, status);
    }

private:
    void DecodeCurrent(size_t index) {
        const int16_t status = session_->Decode(timeline_.Packet(index).bytes);
        // Each frame counts once, however often a seek shows it again.
        if (status < 0) rejected_.insert(index);
        lastUpdated_ = session_->UpdatedMacroblocks();
        lastMacroblocks_ = session_->MacroblocksPerFrame();
        position_ = index;
    }

    const Timeline& timeline_;
    const VideoStreamInfo& info_;
    OutputOptions options_;
    PlayerWindow& window_;
    std::unique_ptr<DecodeSession> session_;
    size_t position_ = 0;
    std::set<size_t> rejected_;  // frames the library refused
    int64_t lastUpdated_ = 0;
    int64_t lastMacroblocks_ = 0;
    bool overlay_ = false;
};

// Seconds on the file's clock for a seek of delta from the frame at index.
size_t SeekTarget(const Timeline& timeline, size_t index, double delta) {
    return timeline.FrameAtTime(timeline.Packet(index).seconds + delta);
}

}  // namespace

int RunPlay(const Arguments& arguments) {
    if (ShowHelpIfAsked(arguments, kPlayUsage)) return 0;
    PlayRequest request;
    std::string error;
    if (!ParsePlayRequest(arguments, request, error)) return Fail(error);
    auto input = OpenConvertibleInput(request.input, error);
    if (!input) return Fail(error);
    const VideoStreamInfo info = input->Info();
    const std::optional<Timeline> timeline = Timeline::Read(*input, error);
    if (!timeline) return Fail(error);
    if (!HasDisplay()) return Fail("play needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    std::unique_ptr<PlayerWindow> window = PlayerWindow::Open("zoduva play " + request.input, error);
    if (!window) return Fail(error);

    Player player(*timeline, info, request, *window);
    player.ShowFrame(0);
    bool paused = false;
    int64_t shown = 1;
    player.Present(paused);
    PlaybackClock clock(timeline->Packet(0).seconds);
    std::vector<PlayerKey> scripted = request.keys;
    std::reverse(scripted.begin(), scripted.end());

    // Every scripted key is pressed; then the run ends once the frames
    // asked for have been shown, or at once when the keys left playback
    // paused: no more frames come without someone at the keyboard.
    const auto done = [&] {
        return request.frameLimit > 0 && scripted.empty() && (shown >= request.frameLimit || paused);
    };
    bool quit = false;
    while (!quit && !done()) {
        // Scripted keys first, one at a time, then the user's.
        std::optional<PlayerKey> key;
        if (!scripted.empty()) {
            key = scripted.back();
            scripted.pop_back();
        } else {
            const double wait = paused || player.AtEnd()
                                    ? 0.25
                                    : clock.SecondsUntil(timeline->Packet(player.Position() + 1).seconds);
            key = window->WaitForKey(wait, quit);
            if (quit) break;
        }
        if (key) {
            switch (*key) {
                case PlayerKey::Quit: quit = true; break;
                case PlayerKey::Pause:
                    paused = !paused;
                    clock.Restart(timeline->Packet(player.Position()).seconds);
                    break;
                case PlayerKey::Step:
                    paused = true;
                    if (!player.AtEnd()) {
                        player.Advance();
                        ++shown;
                    }
                    break;
                case PlayerKey::Back:
                case PlayerKey::Forward:
                case PlayerKey::BackLong:
                case PlayerKey::ForwardLong: {
                    const double delta = *key == PlayerKey::Back          ? -1.0
                                         : *key == PlayerKey::Forward     ? 1.0
                                         : *key == PlayerKey::BackLong    ? -10.0
                                                                          : 10.0;
                    player.ShowFrame(SeekTarget(*timeline, player.Position(), delta));
                    clock.Restart(timeline->Packet(player.Position()).seconds);
                    ++shown;
                    break;
                }
                case PlayerKey::Format:
                case PlayerKey::Zoom:
                case PlayerKey::LevelUp:
                case PlayerKey::LevelDown: {
                    OutputOptions& options = player.Options();
                    if (*key == PlayerKey::Format) {
                        const Format next = kFormats[(FormatIndex(options) + 1) % std::size(kFormats)];
                        options.bitCount = next.bitCount;
                        options.rgb565 = next.rgb565;
                    } else if (*key == PlayerKey::Zoom) {
                        options.zoom = !options.zoom;
                    } else {
                        options.level = std::clamp(options.level + (*key == PlayerKey::LevelUp ? 1 : -1), 1, 127);
                    }
                    // The same frame again, exactly, in the new output.
                    player.ShowFrame(player.Position());
                    break;
                }
                case PlayerKey::Overlay: player.Overlay() = !player.Overlay(); break;
            }
            player.Present(paused);
            continue;
        }
        // A file that ends before the frames asked for ends the run there.
        if (request.frameLimit > 0 && player.AtEnd()) break;
        if (!paused && !player.AtEnd() && clock.SecondsUntil(timeline->Packet(player.Position() + 1).seconds) <= 0) {
            player.Advance();
            ++shown;
            player.Present(paused);
        }
    }
    if (request.screenshot) {
        if (!window->SaveWindow(*request.screenshot, error)) return Fail(error);
    }
    return 0;
}

}  // namespace zoduva_tool
