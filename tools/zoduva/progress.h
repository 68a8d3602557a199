// A progress bar on stderr for long work, drawn only when stderr is a
// terminal and the user did not ask for quiet: frames done, frames per
// second and, when the total is known, the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zoduva_tool {

// How fast frames come, for the progress line: "25 frames/s", or "3.2
// s/frame" once a frame takes over a second (where frames per second would
// read 0).
std::string RateText(int64_t done, double seconds);

class Progress {
public:
    Progress(std::string label, int64_t total, bool quiet);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(int64_t done);
    void Finish();

private:
    std::string label_;
    int64_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace zoduva_tool
