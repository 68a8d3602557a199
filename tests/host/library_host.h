// A test host that uses the library the way a real host does: it loads the
// shared library file, finds the exports by name, and hands it records,
// frames and an output buffer. Each test gets a freshly loaded library (the
// state a host sees at load) and the scripted codec modules beside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scripted_control.h"
#include "zoduva/zoduva32.h"

namespace zoduva_test {

using DecFrameFn = int16_t(ZODUVA_CALL*)(BitmapInfoHeader*, BitmapInfoHeader*, const uint8_t*, uint8_t*);
using CloseFn = int16_t(ZODUVA_CALL*)(void);
using PaletteFn = int16_t(ZODUVA_CALL*)(RgbQuad*, uint32_t);

std::string StageDirectory(const std::string& stage);

struct LoadedLibrary {
    void* handle = nullptr;
    DecFrameFn decFrame = nullptr;
    CloseFn close = nullptr;
    PaletteFn getPalette = nullptr;

    void Load(const std::string& stage);
    void Unload();
};

// A scripted module file, held loaded by the test so that its control
// record outlives the library's unloading of it.
struct ScriptedModule {
    void* handle = nullptr;
    ScriptedControl* control = nullptr;

    void Load(const std::string& path);
    void Unload();
    void Reset();
};

// The TargetFormat with the room for the 8-bit palette after it.
struct TargetRecord {
    BitmapInfoHeader header;
    RgbQuad palette[ZODUVA_PALETTE_ENTRIES];
};

inline constexpr uint8_t kFill = 0xA5;

// A stream as a host keeps it: the two records, the output buffer across
// frames, and a frame to send.
struct HostStream {
    BitmapInfoHeader source{};
    TargetRecord target{};
    std::vector<uint8_t> pixels;

    // An H.263 (or other FourCC) source of width x height, a target of
    // (width x scale) x (height x scale) at bitCount, and a buffer of its
    // size plus a guard, filled with kFill.
    void Describe(int32_t width, int32_t height, int32_t scale = 1, uint16_t bitCount = 24,
                  uint32_t fourcc = ZODUVA_FOURCC_H263);
    void SizeBufferForTarget();
};

// A frame of H.263 shape: picture start code, then byte 4 with the picture
// coding type bit (0x02) set for inter frames.
std::vector<uint8_t> H263Frame(bool intra, size_t bytes = 32);

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the library copy of another stage instead of the full one.
    void UseStage(const std::string& stage);

    int16_t Decode(HostStream& stream, const std::vector<uint8_t>& frame);
    int16_t DecodeWithoutData(HostStream& stream);

    LoadedLibrary library_;
    ScriptedModule h263_;
    ScriptedModule undara_;
    // The library copy a test loads: "full" has the scripted modules beside
    // it, "lib" the real ones. A fixture may set it in its constructor.
    std::string stage_ = "full";
};

}  // namespace zoduva_test
