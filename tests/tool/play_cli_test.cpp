// zoduva play on a virtual display (Xvfb, started by the suite): what the
// window shows is what convert writes, the overlay outlines exactly the
// macroblocks the last frame updated, pausing, stepping and seeking land on
// the frame asked for, and without a display play says so in one line.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tool_test_support.h"

namespace zoduva_test {
namespace {

// An X server of the suite's own; DISPLAY points at it while it runs.
// Suites run side by side (ctest -j), so each picks a display number from
// its process id and moves on while another server holds one (the server
// takes its lock file atomically and exits when it loses).
class VirtualDisplay {
public:
    VirtualDisplay() {
        const int first = 100 + static_cast<int>(getpid() % 400);
        for (int n = first; n < first + 50 && display_.empty(); ++n) Start(n);
        if (!display_.empty()) {
            setenv("DISPLAY", display_.c_str(), 1);
            // X11 only: SDL would otherwise also try Wayland, which talks
            // when it finds no session.
            setenv("SDL_VIDEODRIVER", "x11", 1);
        }
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Running() const { return !display_.empty(); }

private:
    void Start(int n) {
        const std::string name = ":" + std::to_string(n);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) return;
        const pid_t pid = fork();
        if (pid == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0) return;
        // Ready once its socket is there and its lock file names it (another
        // suite's server may have taken the number a moment before); gone
        // when it lost the number.
        for (int wait = 0; wait < 100; ++wait) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return;
            if (fs::exists(socket)) {
                if (LockHolder(n) != pid) break;
                pid_ = pid;
                display_ = name;
                return;
            }
            usleep(50 * 1000);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    // The process id written in the display's lock file, or -1.
    static pid_t LockHolder(int n) {
        std::FILE* lock = std::fopen(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), "r");
        if (lock == nullptr) return -1;
        long holder = -1;
        if (std::fscanf(lock, "%ld", &holder) != 1) holder = -1;
        std::fclose(lock);
        return static_cast<pid_t>(holder);
    }

    pid_t pid_ = -1;
    std::string display_;
};

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // red, green, blue, top row first
    const uint8_t* At(int32_t x, int32_t y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

Picture ReadPng(const fs::path& path) {
    Picture picture;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << path << ": " << png.message;
        return picture;
    }
    png.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int32_t>(png.width);
    picture.height = static_cast<int32_t>(png.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr)) ADD_FAILURE() << path << ": " << png.message;
    return picture;
}

// Components compared at the precision of the output format: the window
// shows 5- and 6-bit components as SDL widens them, convert's images as
// it does; both keep the component's own bits on top.
struct Precision {
    int red, green, blue;  // bits kept
};
constexpr Precision kExact{8, 8, 8};
constexpr Precision kRgb555{5, 5, 5};
constexpr Precision kRgb565{5, 6, 5};

bool SameAt(const uint8_t* a, const uint8_t* b, Precision precision) {
    const int bits[3] = {precision.red, precision.green, precision.blue};
    for (int c = 0; c < 3; ++c) {
        if ((a[c] >> (8 - bits[c])) != (b[c] >> (8 - bits[c]))) return false;
    }
    return true;
}

int64_t Differences(const Picture& a, const Picture& b, Precision precision) {
    if (a.width != b.width || a.height != b.height) return -1;
    int64_t differences = 0;
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) differences += !SameAt(a.At(x, y), b.At(x, y), precision);
    }
    return differences;
}

class Play : public Tool {
protected:
    static void SetUpTestSuite() {
        display_ = new VirtualDisplay;
        // Under AddressSanitizer: SDL loads D-Bus and X11 libraries and
        // unloads some at exit, and blocks they keep can no longer be told
        // apart from the player's own. The player's runs keep every address
        // and undefined-behaviour check but no leak check (the rest of the
        // tool is leak-checked by its other suites).
        if (const char* options = std::getenv("ASAN_OPTIONS")) {
            setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        Tool::SetUp();
        ASSERT_TRUE(display_->Running()) << "Xvfb did not start";
    }

    std::string In(const std::string& name) const { return (directory_ / name).string(); }

    // Frame n (from 1) as convert writes it with these options.
    Picture Converted(const std::string& options, int n) {
        const std::string pattern = In("convert-%03d.png");
        const RunResult run = RunTool("convert --quiet " + kSample + " -o " + pattern + " --frames " + std::to_string(n) +
                                      " " + options);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        char name[32];
        std::snprintf(name, sizeof name, "convert-%03d.png", n);
        return ReadPng(directory_ / name);
    }

    // The picture in the window after play with these options: at the top,
    // in the middle of a window at least 360 wide, the status line below.
    Picture Played(const std::string& options, int32_t width, int32_t height) {
        const RunResult run = RunTool("play " + kSample + " --screenshot " + In("shot.png") + " " + options);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, "");
        return PictureIn(ReadPng(directory_ / "shot.png"), width, height);
    }

    static Picture PictureIn(const Picture& window, int32_t width, int32_t height) {
        EXPECT_EQ(window.width, std::max(width, 360));
        EXPECT_GT(window.height, height) << "room for the status line";
        Picture picture;
        if (window.width < width || window.height < height) return picture;
        picture.width = width;
        picture.height = height;
        const int32_t left = (window.width - width) / 2;
        for (int32_t y = 0; y < height; ++y) {
            picture.rgb.insert(picture.rgb.end(), window.At(left, y), window.At(left, y) + 3 * static_cast<size_t>(width));
        }
        return picture;
    }

    inline static VirtualDisplay* display_ = nullptr;
    const std::string kSample = ZODUVA_SAMPLE;  // 176 x 144 H.263, 25 frames/s, key frames 1, 26, 51, 76
};

TEST_F(Play, TheWindowShowsWhatConvertWritesInEveryFormatAndZoom) {
    const struct {
        std::string options;
        Precision precision;
    } cases[] = {
        {"--bpp 24", kExact},          {"--bpp 16", kRgb555},           {"--bpp 16 --rgb565", kRgb565},
        {"--bpp 8", kExact},           {"--bpp 24 --zoom", kExact},     {"--bpp 8 --zoom --scanlines", kExact},
        {"--bpp 16 --rgb565 --zoom", kRgb565},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const int32_t scale = c.options.find("--zoom") != std::string::npos ? 2 : 1;
        const Picture played = Played(c.options + " --frames 7", 176 * scale, 144 * scale);
        EXPECT_EQ(Differences(played, Converted(c.options, 7), c.precision), 0);
    }
}

TEST_F(Play, PausingSteppingSeekingAndSwitchingLandOnTheFrameAskedFor) {
    const struct {
        const char* keys;
        int shown;  // frames shown: the first, and one per step or seek
        int frame;  // the frame then on screen, from 1
        const char* convertOptions;
    } cases[] = {
        {"space,.,.", 3, 3, ""},
        {"space,right", 2, 26, ""},          // onto a key frame
        {"space,.,.,right", 4, 28, ""},      // past one: decoded from frame 26
        {"space,right,.,left", 4, 2, ""},    // back across a key frame
        {"space,up", 2, 100, ""},            // past the end: the last frame
        {"space,.,down", 3, 1, ""},          // before the start: the first
        {"space,f,.", 2, 2, "--bpp 8"},      // 24-bit, then the next format
        {"space,.,z,.", 3, 3, "--zoom"},     // 2x from then on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const int32_t scale = std::string(c.convertOptions) == "--zoom" ? 2 : 1;
        const Picture played =
            Played(std::string("--keys ") + c.keys + " --frames " + std::to_string(c.shown), 176 * scale, 144 * scale);
        EXPECT_EQ(Differences(played, Converted(c.convertOptions, c.frame), kExact), 0);
    }
}

TEST_F(Play, FramesEndsAScriptedRunThatTheKeysLeavePaused) {
    // Fewer frames shown than --frames asks for, and paused: the run used to
    // wait for a user for ever. It ends once the keys are pressed; a stuck
    // run is cut off by timeout and fails here instead of hanging the suite.
    const struct {
        const char* keys;
        int frames;
        int frame;  // then on screen, from 1
    } cases[] = {
        {"space", 2, 1},
        {"space,.,right", 10, 27},  // the README's example: 1 s on from frame 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string command = "timeout 60 " + std::string(ZODUVA_TOOL) + " play " + kSample + " --screenshot " +
                                    In("shot.png") + " --keys " + c.keys + " --frames " + std::to_string(c.frames) +
                                    " 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(Differences(PictureIn(ReadPng(directory_ / "shot.png"), 176, 144), Converted("", c.frame), kExact), 0);
    }
}

TEST_F(Play, LayeredStreamsSeekAndSwitchLevelsExactly) {
    // Six layers: the first layer's type byte sits after its length field,
    // not after the whole directory (which the key-frame test once read).
    const RunResult encoded = RunTool("encode --quiet " + kSample + " -o " + In("layered.avi") + " --layers 6 --frames 30");
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    const struct {
        const char* keys;
        int shown;
        int frame;  // then on screen, from 1
        int level;
    } cases[] = {
        {"space,+,.", 2, 2, 2},           {"space,+,+,+,+,+,+,.", 2, 2, 6},  // past the top: the finest
        {"space,+,-,-,.", 2, 2, 1},       {"space,right", 2, 26, 1},         // an inter frame: from frame 1
        {"space,+,+,right,.", 3, 27, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const RunResult run = RunTool("play " + In("layered.avi") + " --screenshot " + In("shot.png") + " --keys " +
                                      c.keys + " --frames " + std::to_string(c.shown));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const RunResult converted = RunTool("convert --quiet " + In("layered.avi") + " -o " + In("level-%d.png") +
                                            " --frames " + std::to_string(c.frame) + " --level " + std::to_string(c.level));
        ASSERT_EQ(converted.exitCode, 0) << converted.output;
        EXPECT_EQ(Differences(PictureIn(ReadPng(directory_ / "shot.png"), 176, 144),
                              ReadPng(directory_ / ("level-" + std::to_string(c.frame) + ".png")), kExact),
                  0);
    }
}

TEST_F(Play, TheOverlayOutlinesExactlyTheMacroblocksTheLastFrameUpdated) {
    const Picture played = Played("--overlay --frames 3", 176, 144);
    const Picture before = Converted("", 2), after = Converted("", 3);
    ASSERT_EQ(played.width, 176);
    int outlined = 0, kept = 0;
    for (int32_t p = 0; p < 144 / 16; ++p) {
        for (int32_t q = 0; q < 176 / 16; ++q) {
            bool updated = false;
            for (int32_t y = 16 * p; y < 16 * p + 16 && !updated; ++y) {
                for (int32_t x = 16 * q; x < 16 * q + 16 && !updated; ++x) updated = !SameAt(before.At(x, y), after.At(x, y), kExact);
            }
            for (int32_t y = 16 * p; y < 16 * p + 16; ++y) {
                for (int32_t x = 16 * q; x < 16 * q + 16; ++x) {
                    const bool edge = x == 16 * q || x == 16 * q + 15 || y == 16 * p || y == 16 * p + 15;
                    const uint8_t* shown = played.At(x, y);
                    if (updated && edge) {
                        const std::array<uint8_t, 3> colour{shown[0], shown[1], shown[2]};
                        ASSERT_EQ(colour, (std::array<uint8_t, 3>{255, 0, 255}))
                            << "macroblock " << p << "," << q << " at " << x << "," << y;
                    } else {
                        ASSERT_TRUE(SameAt(shown, after.At(x, y), kExact)) << "macroblock " << p << "," << q << " at " << x << "," << y;
                    }
                }
            }
            (updated ? outlined : kept) += 1;
        }
    }
    EXPECT_GT(outlined, 0);
    EXPECT_GT(kept, 0);

    // Keys are all pressed before --frames ends the run: the first frame
    // (every macroblock new) with the outlines switched on.
    const Picture first = Played("--keys m --frames 1", 176, 144);
    ASSERT_EQ(first.width, 176);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{15, 15}, std::pair{16, 0}, std::pair{175, 143}}) {
        const uint8_t* shown = first.At(x, y);
        EXPECT_EQ((std::array<uint8_t, 3>{shown[0], shown[1], shown[2]}), (std::array<uint8_t, 3>{255, 0, 255})) << x << "," << y;
    }
}

TEST_F(Play, WithoutADisplayPlaySaysSoInOneLine) {
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const RunResult run = RunTool("play " + kSample);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "zoduva: play needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
}

TEST_F(Play, InputsThatCannotBePlayedFailAsConvertFailsThem) {
    std::FILE* text = std::fopen(In("notes.txt").c_str(), "w");
    ASSERT_NE(text, nullptr);
    std::fputs("not a video\n", text);
    std::fclose(text);
    for (const std::string& input : {In("missing.avi"), In("notes.txt")}) {
        const RunResult converted = RunTool("convert " + input + " -o " + In("x%d.png"));
        const RunResult played = RunTool("play " + input);
        EXPECT_EQ(played.exitCode, 1);
        EXPECT_EQ(played.output, converted.output);
    }
    const RunResult bad = RunTool("play " + kSample + " --keys space,jump");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.output, "zoduva: --keys: unknown key 'jump' (keys: space . left right up down f z + - m q)\n");
}

}  // namespace
}  // namespace zoduva_test
