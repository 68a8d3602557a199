#include "interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zoduva_tool {
namespace {

// Slots written before they are published and read by the handler: a name
// is copied in full, then the slot is marked in use. More temporaries than
// this are never open at once (one per output file being written).
constexpr int kSlots = 32;
constexpr size_t kLongestPath = 4096;

struct Slot {
    std::atomic<bool> used{false};
    char path[kLongestPath];
};

Slot gSlots[kSlots];
std::atomic<bool> gProgressDrawn{false};
std::atomic<bool> gInstalled{false};

void RemoveTemporariesAndExit(int signal) {
    for (Slot& slot : gSlots) {
        if (slot.used.load()) ::unlink(slot.path);
    }
    if (gProgressDrawn.load()) {
        static const char kEndLine[] = "\r\033[K";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kEndLine, sizeof kEndLine - 1);
    }
    ::_exit(128 + signal);
}

}  // namespace

void InstallInterruptHandlers() {
    if (gInstalled.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndExit;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int RememberTemporary(const std::string& path) {
    if (path.size() >= kLongestPath) return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = gSlots[i];
        if (slot.used.load()) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        return i;
    }
    return -1;
}

void ForgetTemporary(int ticket) {
    if (ticket >= 0 && ticket < kSlots) gSlots[ticket].used.store(false);
}

void SetProgressLineDrawn(bool drawn) { gProgressDrawn.store(drawn); }

}  // namespace zoduva_tool
