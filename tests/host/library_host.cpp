/*
 * Loads the library and its scripted codec modules from a stage directory with dlopen, the way a
 * host would. The library's exports are found by name, and only DecFrame and CloseFrameDecoder
 * must exist. Each scripted module is reset at load so a test starts from clean scripted state.
 * HostTest loads the library first and the modules after it. At teardown it closes the decoder
 * before unloading anything.
 */
#include "library_host.h"

#include <dlfcn.h>

#include <algorithm>

namespace zoduva_test {

std::string StageDirectory(const std::string& stage) { return std::string(ZODUVA_STAGE_DIR) + "/" + stage; }

void LoadedLibrary::Load(const std::string& stage) {
    const std::string path = StageDirectory(stage) + "/libzoduva32.so";
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // ASSERT_NE returns from Load on failure, leaving the function pointers null.
    ASSERT_NE(handle, nullptr) << dlerror();
    decFrame = reinterpret_cast<DecFrameFn>(dlsym(handle, "DecFrame"));
    close = reinterpret_cast<CloseFn>(dlsym(handle, "CloseFrameDecoder"));
    // The palette export is optional and may stay null.
    getPalette = reinterpret_cast<PaletteFn>(dlsym(handle, "DecGetPalette"));
    ASSERT_NE(decFrame, nullptr);
    ASSERT_NE(close, nullptr);
}

void LoadedLibrary::Unload() {
    // Resetting to defaults nulls close, so a later TearDown skips the close call.
    if (handle != nullptr) dlclose(handle);
    *this = LoadedLibrary{};
}

void ScriptedModule::Load(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A missing module leaves handle and control null, and Reset then does nothing.
    if (handle == nullptr) return;  // stages without this module
    auto controlOf = reinterpret_cast<ScriptedControlFunction>(dlsym(handle, "Scripted_Control"));
    control = controlOf != nullptr ? controlOf() : nullptr;
    Reset();
}

void ScriptedModule::Unload() {
    if (handle != nullptr) dlclose(handle);
    *this = ScriptedModule{};
}

void ScriptedModule::Reset() {
    if (handle == nullptr) return;
    auto reset = reinterpret_cast<ScriptedResetFunction>(dlsym(handle, "Scripted_Reset"));
    if (reset != nullptr) reset();
}

void HostStream::Describe(int32_t width, int32_t height, int32_t scale, uint16_t bitCount, uint32_t fourcc) {
    // The source is always described as 24-bit, with the FourCC in its compression field.
    source = BitmapInfoHeader{40, width, height, 1, 24, fourcc, 0, 0, 0, 0, 0};
    target = TargetRecord{};
    target.header = BitmapInfoHeader{40, width * scale, height * scale, 1, bitCount, 0, 0, 0, 0, 0, 0};
    SizeBufferForTarget();
}

void HostStream::SizeBufferForTarget() {
    // The size is bytes per pixel times width times the absolute height. For example, 32x32 at 24
    // bits gives 3 x 32 x 32 = 3072. Bit counts below 8 give zero, and a negative width is clamped
    // to an empty buffer.
    const int64_t bytes = int64_t{target.header.biBitCount / 8} * target.header.biWidth *
                          std::abs(static_cast<int64_t>(target.header.biHeight));
    pixels.assign(static_cast<size_t>(std::max<int64_t>(bytes, 0)), kFill);
}

// bytes must be at least 5, since bytes 0 to 4 are written directly.
std::vector<uint8_t> H263Frame(bool intra, size_t bytes) {
    std::vector<uint8_t> frame(bytes, 0x5A);
    frame[0] = 0x00;
    frame[1] = 0x00;
    frame[2] = 0x80;
    frame[3] = 0x02;
    frame[4] = intra ? 0x08 : 0x0A;
    return frame;
}

void HostTest::SetUp() {
    library_.Load(stage_);
    h263_.Load(StageDirectory(stage_) + "/hxdec_32.so");
    undara_.Load(StageDirectory(stage_) + "/uddec_32.so");
}

void HostTest::TearDown() {
    // The decoder is closed while the library is still loaded. The modules are unloaded after it,
    // so their control records stay valid until then.
    if (library_.close != nullptr) library_.close();
    library_.Unload();
    h263_.Unload();
    undara_.Unload();
}

void HostTest::UseStage(const std::string& stage) {
    TearDown();
    stage_ = stage;
    SetUp();
}

int16_t HostTest::Decode(HostStream& stream, const std::vector<uint8_t>& frame) {
    stream.source.biSizeImage = static_cast<uint32_t>(frame.size());
    return library_.decFrame(&stream.source, &stream.target.header, frame.data(), stream.pixels.data());
}

int16_t HostTest::DecodeWithoutData(HostStream& stream) {
    stream.source.biSizeImage = 0;
    // A zero size with a non-null pointer, so only the size marks the frame as empty.
    static const uint8_t kIgnored[8] = {};
    return library_.decFrame(&stream.source, &stream.target.header, kIgnored, stream.pixels.data());
}

}  // namespace zoduva_test
