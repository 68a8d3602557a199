/*
 * Draws and erases a one-line progress report on stderr. The constructor decides once whether
 * drawing is on. Update redraws the line in place at most every 100 ms, and Finish, which the
 * destructor also runs, wipes it. Both tell the interrupts module through SetProgressLineDrawn
 * whether a line is on screen.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "interrupts.h"

namespace zoduva_tool {

namespace {

// "1:05" or "12 s": the time left, short enough for one line.
std::string Remaining(double seconds) {
    char text[32];
    // Rounds to the nearest second before splitting: 59.6 s gives 60, so "1:00 left", and 125.2 s
    // gives "2:05 left".
    const long long whole = static_cast<long long>(seconds + 0.5);
    if (whole >= 60) {
        std::snprintf(text, sizeof text, "%lld:%02lld left", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld s left", whole);
    }
    return text;
}

}  // namespace

std::string RateText(int64_t done, double seconds) {
    char text[32];
    // Seconds per frame only when frames average over a second each: done 2 after 6.4 s gives "3.2
    // s/frame", and done 50 after 2 s gives "25 frames/s". Done 0 always takes the second branch.
    if (done > 0 && seconds > static_cast<double>(done)) {
        std::snprintf(text, sizeof text, "%.1f s/frame", seconds / static_cast<double>(done));
    } else {
        std::snprintf(text, sizeof text, "%.0f frames/s", seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    }
    return text;
}

Progress::Progress(std::string label, int64_t total, bool quiet)
    : label_(std::move(label)),
      total_(total),
      enabled_(!quiet && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {
    // Handlers are installed only when a line will be drawn.
    if (enabled_) InstallInterruptHandlers();
}

Progress::~Progress() { Finish(); }

void Progress::Update(int64_t done) {
    if (!enabled_) return;
    // A redraw at most ten times a second: the terminal is slower than the
    // conversion.
    const auto now = std::chrono::steady_clock::now();
    // The first call always draws, since drawn_ starts false; later calls within 100 ms of the
    // last draw are dropped.
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    constexpr int kWidth = 30;
    if (total_ > 0) {
        // Clamped at 1000 so a done above total still gives a full bar: total 200 and done 50 give
        // 250 permille, 7 of 30 marks and 25%.
        const int permille = static_cast<int>(std::min<int64_t>(1000, done * 1000 / total_));
        const int filled = permille * kWidth / 1000;
        const std::string left = rate > 0 && done < total_ ? ", " + Remaining(static_cast<double>(total_ - done) / rate) : "";
        // %.*s prints filled of the 30 marks and %*s pads the rest with spaces; \033[K erases what
        // a longer earlier line left.
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %lld/%lld, %s%s\033[K", label_.c_str(), filled,
                     "##############################", kWidth - filled, "", permille / 10, static_cast<long long>(done),
                     static_cast<long long>(total_), RateText(done, seconds).c_str(), left.c_str());
    } else {
        std::fprintf(stderr, "\r%s %lld frames, %s\033[K", label_.c_str(), static_cast<long long>(done),
                     RateText(done, seconds).c_str());
    }
    std::fflush(stderr);
    drawn_ = true;
    SetProgressLineDrawn(true);
}

void Progress::Finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
        SetProgressLineDrawn(false);
    }
}

}  // namespace zoduva_tool
