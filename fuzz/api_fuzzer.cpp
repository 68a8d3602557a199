// Drives the library's three exports as a host would, with the real H.263
// and UNDR modules: each input is a script of host actions (records of
// every shape, frames of real clips played in order or damaged, layered
// frames whose directory lies, calls without data or without a buffer,
// closes, palette reads). Every record, frame and buffer the library sees
// sits in a heap block of exactly the size the host owes it, so
// AddressSanitizer reports any access past one.
//
// The clips come from fuzz/clips (made by zoduva_clip_tool); the modules are
// loaded once and held, so a stream close does not unload them.
extern "C" {
#include <libavutil/log.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "clip_file.h"
#include "zoduva/zoduva32.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zoduva_clips::Clip;

std::vector<Clip> gClips;

// The script's bytes, read from the front; past the end every read is 0.
class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    uint32_t Long() {
        const uint16_t low = Word();
        return low | static_cast<uint32_t>(Word()) << 16;
    }
    template <typename T, size_t N>
    T Pick(const T (&table)[N]) {
        return table[Byte() % N];
    }
    Bytes Take(size_t count) {
        count = std::min(count, size_ - std::min(at_, size_));
        Bytes bytes(data_ + at_, data_ + at_ + count);
        at_ += count;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Sizes inside and outside the limits, 16-bit wrapping and negative ones.
constexpr int32_t kSizes[] = {176, 144, 128, 96, 352, 288, 180, 148, 48, 32, 64, 16, 15, 0, -16, -144,
                              353, 289, 704, 576, 65536 + 176, 65536 + 144, 0x7FFFFFFF, INT32_MIN};
constexpr uint16_t kBitCounts[] = {24, 16, 8, 24, 16, 8, 0, 1, 4, 15, 32, 0xFFFF};
constexpr uint32_t kHeaderSizes[] = {40, 40, 108, 124};
constexpr int32_t kDisplayModes[] = {0, 0, 0, 1, 2, 3, -1, 255};

int32_t Wrapped(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// What a host keeps across calls.
struct Host {
    BitmapInfoHeader source{};
    BitmapInfoHeader target{};
    size_t clip = 0;
    size_t next = 0;  // the clip's next frame
    int32_t scale = 1;
    bool nullPixels = false;

    const Clip& Current() const { return gClips[clip]; }

    // The target at the host's scale of the source, as 32-bit fields wrap.
    void ScaleTarget() {
        target.biWidth = Wrapped(int64_t{source.biWidth} * scale);
        target.biHeight = Wrapped(int64_t{source.biHeight} * scale);
    }

    // Plays the clip from its first frame, with records that describe it;
    // or, joined, with the records as they are (as a host plays files
    // joined end to end).
    void Follow(uint8_t choice) {
        clip = (choice & 0x7Fu) % gClips.size();
        next = 0;
        if (choice & 0x80) return;
        source.biCompression = Current().fourcc;
        source.biWidth = Current().width;
        source.biHeight = Current().height;
        ScaleTarget();
    }
};

// The bytes the host owes for its pixels: ZODUVA_BITMAP_BYTES of the
// target, or none for a target no picture fits.
size_t PixelBytes(const BitmapInfoHeader& target) {
    constexpr int64_t kLargestSide = 2 * std::max(ZODUVA_MAX_WIDTH, ZODUVA_MAX_HEIGHT);
    const int64_t width = std::abs(static_cast<int64_t>(target.biWidth));
    const int64_t height = std::abs(static_cast<int64_t>(target.biHeight));
    if (width > kLargestSide || height > kLargestSide) return 0;
    // Bit counts beyond 24 convert nothing: no buffer of their size is
    // needed to show it.
    const int64_t bytes = width * height * (target.biBitCount / 8);
    return bytes <= kLargestSide * kLargestSide * 3 ? static_cast<size_t>(bytes) : 0;
}

constexpr uint8_t kUnwritten = 0xCD;

// One DecFrame call with every block at its exact size.
int16_t Call(Host& host, const Bytes* frame, bool frameWithoutData = false) {
    auto source = std::make_unique<BitmapInfoHeader>(host.source);
    // An 8-bit target has its palette at offset biSize.
    const size_t paletteRoom = host.target.biBitCount == 8
                                   ? std::max<size_t>(host.target.biSize, 40) + ZODUVA_PALETTE_ENTRIES * sizeof(RgbQuad)
                                   : sizeof(BitmapInfoHeader);
    std::unique_ptr<uint8_t[]> target(new uint8_t[paletteRoom]);
    std::memset(target.get(), kUnwritten, paletteRoom);
    std::memcpy(target.get(), &host.target, sizeof(BitmapInfoHeader));
    auto* header = reinterpret_cast<BitmapInfoHeader*>(target.get());

    std::unique_ptr<uint8_t[]> bytes;
    if (frame != nullptr) {
        bytes.reset(new uint8_t[frame->size()]);
        std::copy(frame->begin(), frame->end(), bytes.get());
        source->biSizeImage = static_cast<uint32_t>(frame->size());
    } else {
        source->biSizeImage = 0;
        if (frameWithoutData) bytes.reset(new uint8_t[1]{0x00});
    }
    const size_t pixelBytes = PixelBytes(*header);
    // What the buffer holds does not matter, only where it ends.
    std::unique_ptr<uint8_t[]> pixels(host.nullPixels ? nullptr : new uint8_t[pixelBytes]);

    const int32_t height = header->biHeight;
    const int16_t status = DecFrame(source.get(), header, bytes.get(), pixels.get());
    if (header->biHeight != height) std::abort();  // the sign always comes back
    // An open sets biSize to 40: the room the host left for a palette
    // further on must stay as it was.
    const size_t paletteAt = std::max<size_t>(header->biSize, sizeof(BitmapInfoHeader));
    for (size_t i = sizeof(BitmapInfoHeader); i < paletteRoom; ++i) {
        const bool palette = i >= paletteAt && i < paletteAt + ZODUVA_PALETTE_ENTRIES * sizeof(RgbQuad);
        if (!palette && target[i] != kUnwritten) std::abort();
    }

    host.target = *header;
    host.source = *source;
    return status;
}

// A frame of the current clip with damage the script picks.
// It takes that frame's place in the clip: the clip goes on after it.
Bytes Damaged(Host& host, Script& script) {
    const size_t index = script.Byte() % host.Current().frames.size();
    host.next = (index + 1) % host.Current().frames.size();
    Bytes frame = host.Current().frames[index];
    switch (script.Byte() % 4) {
        case 0:  // bit flips
            for (int flips = 1 + script.Byte() % 8; flips > 0 && !frame.empty(); --flips) {
                frame[script.Word() % frame.size()] ^= static_cast<uint8_t>(1u << (script.Byte() % 8));
            }
            break;
        case 1:  // cut short
            frame.resize(std::min<size_t>(frame.size(), script.Word() % (frame.size() + 1)));
            break;
        case 2: {  // spliced with another clip's frame
            const Clip& other = gClips[script.Byte() % gClips.size()];
            const Bytes& tail = other.frames[script.Byte() % other.frames.size()];
            frame.resize(std::min<size_t>(frame.size(), script.Word() % (frame.size() + 1)));
            frame.insert(frame.end(), tail.begin() + static_cast<std::ptrdiff_t>(script.Word() % (tail.size() + 1)), tail.end());
            break;
        }
        default: {  // a run of the script's bytes written over it
            const Bytes patch = script.Take(script.Byte() % 32);
            const size_t at = frame.empty() ? 0 : script.Word() % frame.size();
            for (size_t i = 0; i < patch.size() && at + i < frame.size(); ++i) frame[at + i] = patch[i];
            break;
        }
    }
    return frame;
}

// A layer directory whose lengths may lie, over frames of the clips.
Bytes Layered(Host& host, Script& script) {
    const int layers = script.Byte() % 14;
    Bytes frame{static_cast<uint8_t>(layers + 2)};
    for (int i = 0; i < layers; ++i) {
        const Bytes& payload = host.Current().frames[script.Byte() % host.Current().frames.size()];
        const uint8_t how = script.Byte();
        const uint16_t length = how % 4 == 0 ? script.Word() : how % 4 == 1 ? 0 : static_cast<uint16_t>(payload.size());
        frame.push_back(static_cast<uint8_t>(length));
        frame.push_back(static_cast<uint8_t>(length >> 8));
        const size_t carried = how % 4 == 3 ? payload.size() / 2 : payload.size();
        if (how % 4 != 1) frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(carried));
    }
    return frame;
}

void ReadPalette(Script& script) {
    const uint32_t count = script.Byte() % 4 == 0 ? script.Long() : script.Word() % 300;
    const size_t copied = std::min<uint32_t>(count, ZODUVA_PALETTE_ENTRIES);
    std::unique_ptr<RgbQuad[]> palette(new RgbQuad[copied]);
    if (DecGetPalette(palette.get(), count) != 0) std::abort();
}

// The hidden state a stream leaves behind it (display flags, a pending
// picture) brought to one value before every input: a small stream shown
// twice, then closed.
void StartFromKnownState() {
    CloseFrameDecoder();
    Host host;
    host.target = BitmapInfoHeader{40, 0, 0, 1, 24, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < gClips.size(); ++i) {
        if (gClips[i].fourcc == ZODUVA_FOURCC_UNDR) {
            host.Follow(static_cast<uint8_t>(i));
            break;
        }
    }
    Call(host, &host.Current().frames[0]);
    Call(host, nullptr);
    CloseFrameDecoder();
}

constexpr int kMostCalls = 48;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    for (const auto& entry : std::filesystem::directory_iterator(ZODUVA_FUZZ_CLIPS)) {
        Clip clip;
        if (zoduva_clips::ReadClip(entry.path().string(), clip)) gClips.push_back(std::move(clip));
    }
    std::sort(gClips.begin(), gClips.end(), [](const Clip& a, const Clip& b) {
        return std::tie(a.fourcc, a.width, a.height) < std::tie(b.fourcc, b.width, b.height);
    });
    if (gClips.empty()) {
        std::fprintf(stderr, "no clips in %s\n", ZODUVA_FUZZ_CLIPS);
        std::abort();
    }
    // Held for the life of the process: the library's unloading at every
    // close then costs nothing.
    for (const char* module : {"hxdec_32.so", "uddec_32.so"}) {
        const std::string path = std::string(ZODUVA_FUZZ_MODULES) + "/" + module;
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFromKnownState();
    Script script(data, size);
    Host host;
    host.target = BitmapInfoHeader{40, 0, 0, 1, 24, 0, 0, 0, 0, 0, 0};
    host.Follow(script.Byte());
    for (int calls = 0; calls < kMostCalls && !script.Done();) {
        switch (script.Byte() % 12) {
            case 0: host.Follow(script.Byte()); break;
            case 1:
                for (int n = 1 + script.Byte() % 8; n > 0 && calls < kMostCalls; --n, ++calls) {
                    const Bytes& frame = host.Current().frames[host.next];
                    host.next = (host.next + 1) % host.Current().frames.size();
                    Call(host, &frame);
                }
                break;
            case 2: {
                const Bytes frame = Damaged(host, script);
                Call(host, &frame);
                ++calls;
                break;
            }
            case 3: {
                const Bytes frame = Layered(host, script);
                Call(host, &frame);
                ++calls;
                break;
            }
            case 4: {
                const Bytes frame = script.Take(script.Word() % 512);
                Call(host, frame.empty() ? nullptr : &frame);
                ++calls;
                break;
            }
            case 5:
                Call(host, nullptr, script.Byte() % 2 == 0);
                ++calls;
                break;
            case 6: CloseFrameDecoder(); break;
            case 7: ReadPalette(script); break;
            case 8: {
                const uint8_t how = script.Byte();
                host.source.biWidth = how % 3 == 0 ? static_cast<int32_t>(script.Long()) : script.Pick(kSizes);
                host.source.biHeight = how % 3 == 0 ? static_cast<int32_t>(script.Long()) : script.Pick(kSizes);
                if (how % 5 == 0) host.source.biCompression = how % 2 ? ZODUVA_FOURCC_H263 : ZODUVA_FOURCC_UNDR;
                if (how % 7 == 0) host.source.biCompression = script.Long();
                break;
            }
            case 9: {
                const uint8_t how = script.Byte();
                host.scale = how % 3 == 0 ? 2 : 1;
                host.ScaleTarget();
                if (how % 11 == 0) host.target.biWidth = static_cast<int32_t>(script.Long());
                if (how % 4 == 1) host.target.biHeight = Wrapped(-int64_t{host.target.biHeight});
                host.target.biBitCount = script.Pick(kBitCounts);
                host.target.biCompression = how % 2 == 0 ? 0 : 3;
                host.target.biSize = script.Pick(kHeaderSizes);
                break;
            }
            case 10:
                host.source.biXPelsPerMeter = static_cast<int32_t>(script.Byte() % 4 == 0 ? script.Long() : script.Byte() % 16);
                host.source.biYPelsPerMeter = script.Pick(kDisplayModes);
                break;
            default: host.nullPixels = !host.nullPixels; break;
        }
    }
    CloseFrameDecoder();
    return 0;
}
