#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zoduva_tool {

Progress::Progress(std::string label, int64_t total, bool quiet)
    : label_(std::move(label)), total_(total), enabled_(!quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { Finish(); }

void Progress::Update(int64_t done) {
    if (!enabled_) return;
    constexpr int kWidth = 30;
    if (total_ > 0) {
        const int permille = static_cast<int>(std::min<int64_t>(1000, done * 1000 / total_));
        if (permille == lastPermille_) return;
        lastPermille_ = permille;
        const int filled = permille * kWidth / 1000;
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %lld/%lld", label_.c_str(), filled, "##############################",
                     kWidth - filled, "", permille / 10, static_cast<long long>(done), static_cast<long long>(total_));
    } else {
        if (done % 25 != 0) return;
        std::fprintf(stderr, "\r%s %lld frames", label_.c_str(), static_cast<long long>(done));
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace zoduva_tool
