// The Win32 test host: loads ZODUVA32.DLL with LoadLibraryA, finds the
// exports by ordinal and by name, and runs the cases that matter on this
// platform through real stdcall calls. A plain program (no test framework
// is built for Windows here): each failed check prints a line, and the
// exit status is the number of failed checks.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "clip_file.h"
#include "reference_conversion.h"
#include "scripted_control.h"
#include "undr_encoder.h"
#include "zoduva/codec_module.h"
#include "zoduva/zoduva32.h"
#include "zoduva_constants.h"

namespace {

using namespace zoduva_test;
using zoduva::kDataSizeLongFrame;
using zoduva::kDataSizeNoPicture;
using zoduva::kStatusBadFourcc;
using zoduva::kStatusFailed;
using zoduva::kStatusTooLarge;

// Counts every failed check across all cases; main prints it and returns it as the exit status, so
// a run passes only when no check anywhere failed.
int gFailures = 0;
// Case name printed in each failure line; every test function sets it first, so a failure reports
// the case that was running.
const char* gCase = "";

// Records and prints a failure but never stops the case, so later checks still run. The
// do/while(0) makes the macro a single statement, safe after an unbraced if.
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            ++gFailures;                                                                  \
            std::printf("FAILED [%s] line %d: %s\n", gCase, __LINE__, #condition);        \
        }                                                                                 \
    } while (0)

// Both sides are widened to long long, so int16_t statuses, uint32_t fourccs and size_t counts
// compare and print alike through %lld. Each argument is evaluated only once.
#define CHECK_EQ(actual, expected)                                                        \
    do {                                                                                  \
        const long long a_ = static_cast<long long>(actual);                              \
        const long long e_ = static_cast<long long>(expected);                            \
        if (a_ != e_) {                                                                   \
            ++gFailures;                                                                  \
            std::printf("FAILED [%s] line %d: %s is %lld, expected %lld\n", gCase, __LINE__, #actual, a_, e_); \
        }                                                                                 \
    } while (0)

using DecFrameFn = int16_t(__stdcall*)(BitmapInfoHeader*, BitmapInfoHeader*, const uint8_t*, uint8_t*);
using CloseFn = int16_t(__stdcall*)(void);
using PaletteFn = int16_t(__stdcall*)(RgbQuad*, uint32_t);

// GetProcAddress's generic pointer as the function type it really is.
template <typename Function>
Function As(FARPROC address) {
    // The target type must match the export's real signature and calling convention: a __stdcall
    // callee pops its own arguments, so a wrong argument count would leave the stack unbalanced.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// The stage directories sit beside the directory of this program.
std::string StageDirectory(const std::string& stage) {
    // GetModuleFileNameA gives the full path of this program.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path);
    // The first cut drops the file name and the second keeps the parent directory with its
    // trailing separator: C:\b\tests\host.exe becomes C:\b\tests, then C:\b\, and the result is
    // C:\b\full.
    directory.resize(directory.find_last_of("\\/"));
    directory.resize(directory.find_last_of("\\/") + 1);
    return directory + stage;
}

// One loaded ZODUVA32.DLL from a stage directory and its three exports, resolved by ordinal.
// Copying is deleted so the handle is closed and freed exactly once.
struct Library {
    HMODULE handle = nullptr;
    DecFrameFn decFrame = nullptr;
    CloseFn close = nullptr;
    PaletteFn getPalette = nullptr;

    // If the load fails, every pointer stays null; callers test decFrame (or getPalette) and
    // return early rather than call through null.
    explicit Library(const std::string& stage) {
        handle = LoadLibraryA((StageDirectory(stage) + "\\ZODUVA32.DLL").c_str());
        CHECK(handle != nullptr);
        if (handle == nullptr) return;
        decFrame = As<DecFrameFn>(GetProcAddress(handle, MAKEINTRESOURCEA(2)));
        close = As<CloseFn>(GetProcAddress(handle, MAKEINTRESOURCEA(3)));
        getPalette = As<PaletteFn>(GetProcAddress(handle, MAKEINTRESOURCEA(4)));
    }
    // close runs before FreeLibrary so the decoder can finish its stream while its code is still
    // mapped. It is called even when a case has already closed.
    ~Library() {
        if (close != nullptr) close();
        if (handle != nullptr) FreeLibrary(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// Loads a codec module by path, calls Scripted_Reset, then takes the ScriptedControl through which
// a case scripts results and reads the calls it received. It is loaded before Library, so the
// decoder's later load by the same name gets this already loaded module and the same control.
struct Scripted {
    HMODULE handle = nullptr;
    ScriptedControl* control = nullptr;

    explicit Scripted(const std::string& path) {
        handle = LoadLibraryA(path.c_str());
        CHECK(handle != nullptr);
        if (handle == nullptr) return;
        auto controlOf = As<ScriptedControlFunction>(GetProcAddress(handle, "Scripted_Control"));
        auto reset = As<ScriptedResetFunction>(GetProcAddress(handle, "Scripted_Reset"));
        CHECK(controlOf != nullptr && reset != nullptr);
        if (controlOf == nullptr || reset == nullptr) return;
        // Resetting before taking the control gives each case zeroed counters and default results,
        // whatever an earlier case left in the module.
        reset();
        control = controlOf();
    }
    ~Scripted() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    Scripted(const Scripted&) = delete;
    Scripted& operator=(const Scripted&) = delete;
};

// Leaves room for 256 colour entries straight after the header, so an 8-bit target passed as
// &target.header has its table where a BITMAPINFO keeps one.
struct TargetRecord {
    BitmapInfoHeader header;
    RgbQuad palette[256];
};

// 32-bit hosts may call with a stack aligned to 4 bytes only: the exports
// (and the vector kernels beneath them) must not rely on more. The call goes
// out from a stack that is misaligned by gMisalignment bytes from a 64-byte
// boundary at the call.
int gMisalignment = 0;

// The assembly reads these fields by offset on a 32-bit build: the function at 0, the four
// arguments at 4 to 16, misalignment at 20 and result at 24.
struct MisalignedCall {
    DecFrameFn function;
    BitmapInfoHeader* source;
    BitmapInfoHeader* target;
    const uint8_t* frame;
    uint8_t* pixels;
    int32_t misalignment;
    int32_t result;
};

// Guards the two offsets the assembly uses beyond the pointers; reordering or widening a field
// would move them.
static_assert(offsetof(MisalignedCall, misalignment) == 20 && offsetof(MisalignedCall, result) == 24,
              "the call record's layout is what the assembly reads");

// The saved esp goes in esi and the record address in ebx, both kept across a call. After aligning
// down to 64, subtracting the misalignment m, 48 more and 16 bytes of pushed arguments, esp at the
// call sits m bytes below a 64-byte boundary. For m = 4, esp modulo 16 is 12: aligned to 4 only.
// The arguments are pushed last first, so source sits lowest. movswl sign-extends the int16_t
// result in ax before it is stored.
int16_t CallMisaligned(MisalignedCall& call) {
    // Down to a 64-byte boundary, then 16 bytes of arguments and the
    // misalignment below it; the callee (__stdcall) pops the arguments.
    __asm__ volatile(
        "mov %%esp, %%esi\n\t"
        "and $-64, %%esp\n\t"
        "sub 20(%%ebx), %%esp\n\t"
        "sub $48, %%esp\n\t"
        "pushl 16(%%ebx)\n\t"
        "pushl 12(%%ebx)\n\t"
        "pushl 8(%%ebx)\n\t"
        "pushl 4(%%ebx)\n\t"
        "call *(%%ebx)\n\t"
        "movswl %%ax, %%eax\n\t"
        "mov %%eax, 24(%%ebx)\n\t"
        "mov %%esi, %%esp\n\t"
        :
        : "b"(&call)
        : "eax", "ecx", "edx", "esi", "memory", "cc");
    // The result field was written through the record by the assembly, not returned in a register
    // the compiler tracks.
    return static_cast<int16_t>(call.result);
}

// One stream: a 24-bit source header with the given fourcc and a target scaled by scale. Pixels
// hold bitCount / 8 bytes per target pixel, with no row padding, filled with 0xA5 so untouched
// bytes stay visible. 48 x 32 at scale 2 in 16 bits gives 2 * 96 * 64 = 12288 bytes.
struct Stream {
    BitmapInfoHeader source{};
    TargetRecord target{};
    std::vector<uint8_t> pixels;

    Stream(int32_t width, int32_t height, int32_t scale, uint16_t bitCount, uint32_t fourcc = ZODUVA_FOURCC_H263) {
        source = BitmapInfoHeader{40, width, height, 1, 24, fourcc, 0, 0, 0, 0, 0};
        target.header = BitmapInfoHeader{40, width * scale, height * scale, 1, bitCount, 0, 0, 0, 0, 0, 0};
        pixels.assign(static_cast<size_t>(bitCount / 8) * width * scale * height * scale, 0xA5);
    }
    int16_t Decode(Library& library, const std::vector<uint8_t>& frame) {
        // The frame length reaches the decoder only through biSizeImage, so it is set anew for
        // each frame.
        source.biSizeImage = static_cast<uint32_t>(frame.size());
        // With no misalignment requested, the call goes out directly from the compiler's own
        // stack.
        if (gMisalignment == 0) return library.decFrame(&source, &target.header, frame.data(), pixels.data());
        MisalignedCall call{library.decFrame, &source, &target.header, frame.data(), pixels.data(), gMisalignment, 0};
        return CallMisaligned(call);
    }
};

// Byte 4 carries the coding type in bit 0x02: 0x08 is read as a key frame and 0x0A is not. The
// frame is 7 bytes long, which the long-frame case later expects as the data size.
std::vector<uint8_t> H263Frame(bool intra) { return {0x00, 0x00, 0x80, 0x02, static_cast<uint8_t>(intra ? 0x08 : 0x0A), 0x5A, 0x5A}; }

// Each ordinal from 2 to 4 must resolve to the same address as its plain name. Ordinals 1 and 5
// must be absent, and so must the __stdcall decorated name.
void ExportsByOrdinalAndName() {
    gCase = "exports";
    HMODULE dll = LoadLibraryA((StageDirectory("full") + "\\ZODUVA32.DLL").c_str());
    CHECK(dll != nullptr);
    if (dll == nullptr) return;
    const struct {
        int ordinal;
        const char* name;
    } exports[] = {{2, "DecFrame"}, {3, "CloseFrameDecoder"}, {4, "DecGetPalette"}};
    for (const auto& e : exports) {
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal));
        CHECK(byOrdinal != nullptr);
        CHECK(byOrdinal == GetProcAddress(dll, e.name));
    }
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(1)) == nullptr);
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(5)) == nullptr);
    CHECK(GetProcAddress(dll, "_DecFrame@16") == nullptr);
    FreeLibrary(dll);
}

// Scripted results: frame call i returns results[i] for the first resultCount calls, so call 2
// returns -3 and call 4 returns 200.
void StatusesAndFrameNumbers() {
    gCase = "statuses";
    Scripted h263(StageDirectory("full") + "\\HXDEC_32.DLL");
    Library library("full");
    if (library.decFrame == nullptr || h263.control == nullptr) return;
    ScriptedControl& codec = *h263.control;
    {
        // A foreign fourcc is refused with no change to the target header. With no stream opened,
        // close reports failure.
        Stream stream(176, 144, 1, 24, ZODUVA_FOURCC('X', 'V', 'I', 'D'));
        stream.target.header.biHeight = -144;
        CHECK_EQ(stream.Decode(library, H263Frame(true)), kStatusBadFourcc);
        CHECK_EQ(stream.target.header.biHeight, -144);
        CHECK_EQ(library.close(), kStatusFailed);
    }
    {
        // A width of 400 is more than the decoder takes, so this stream is refused as too large.
        Stream stream(400, 288, 1, 24);
        CHECK_EQ(stream.Decode(library, H263Frame(true)), kStatusTooLarge);
    }
    {
        // At scale 1 the target must match the 176 x 144 source; a width of 352 fails.
        Stream stream(176, 144, 1, 24);
        stream.target.header.biWidth = 352;
        CHECK_EQ(stream.Decode(library, H263Frame(true)), kStatusFailed);
    }
    Stream stream(32, 32, 1, 24);
    stream.target.header.biHeight = -32;
    codec.results[2] = -3;
    codec.results[4] = 200;
    codec.resultCount = 5;
    // Call 0: key frame, status 0. A negative target height stays as given.
    CHECK_EQ(stream.Decode(library, H263Frame(true)), 0);
    CHECK_EQ(stream.target.header.biHeight, -32);
    CHECK_EQ(stream.Decode(library, H263Frame(false)), 0);
    // The -3 returned by call 2 is passed back to the caller, and the next inter frame is then
    // held back until a key frame arrives.
    CHECK_EQ(stream.Decode(library, H263Frame(false)), -3);
    // Only three frame calls reached the codec: the held-back inter frame never did.
    CHECK_EQ(stream.Decode(library, H263Frame(false)), 0);  // waits for a key frame: codec not called
    CHECK_EQ(codec.frameCalls, 3);
    CHECK_EQ(stream.Decode(library, H263Frame(true)), 0);
    CHECK_EQ(stream.Decode(library, H263Frame(true)), 200);
    // Data that does not start with a picture header is still passed on, marked by
    // kDataSizeNoPicture.
    CHECK_EQ(stream.Decode(library, {0x80, 0x00}), 0);
    CHECK_EQ(codec.calls[5].dataSize, kDataSizeNoPicture);
    // The held-back frame takes no number, and the data without a picture repeats the last number,
    // 4.
    const int32_t numbers[] = {0, 1, 2, 3, 4, 4};
    for (int i = 0; i < 6; ++i) CHECK_EQ(codec.calls[i].frameNumber, numbers[i]);
    CHECK_EQ(codec.calls[3].waitForKey, 0);
    CHECK_EQ(library.close(), 0);
    // Finished twice: the stream whose target did not fit (DEC_Init had
    // run), then this one.
    CHECK_EQ(codec.finishCalls, 2);
}

// Reads the context record at the offsets the module sees it, as the module captured it during its
// frame call. Pointers are read as 32 bits, matching the 32-bit layout.
void RecordOffsetsAsTheModuleSeesThem() {
    gCase = "record offsets";
    Scripted undara(StageDirectory("full") + "\\UDDEC_32.DLL");
    Library library("full");
    if (library.decFrame == nullptr || undara.control == nullptr) return;
    Stream stream(176, 144, 2, 24, ZODUVA_FOURCC_UNDR);
    stream.source.biXPelsPerMeter = 6;
    const std::vector<uint8_t> frame{0x00, 0x01, 0x02};
    // Two frames, so the record at offset 0x20 must hold the frame pointer the module got in its
    // second call.
    CHECK_EQ(stream.Decode(library, frame), 0);
    CHECK_EQ(stream.Decode(library, frame), 0);
    const uint8_t* raw = undara.control->contextAtFrame;
    auto read16 = [&](size_t at) { int16_t v; std::memcpy(&v, raw + at, 2); return v; };
    auto read32 = [&](size_t at) { int32_t v; std::memcpy(&v, raw + at, 4); return v; };
    auto readPointer = [&](size_t at) { uint32_t v; std::memcpy(&v, raw + at, 4); return v; };
    CHECK_EQ(read16(0x00), 176);
    CHECK_EQ(read16(0x02), 144);
    CHECK_EQ(read16(0x08), 3);
    CHECK(readPointer(0x0c) != 0);
    CHECK(readPointer(0x10) != 0);
    CHECK(readPointer(0x14) != 0);
    CHECK_EQ(static_cast<uint32_t>(read32(0x18)), ZODUVA_FOURCC_UNDR);
    CHECK_EQ(read32(0x1c), 1);
    CHECK_EQ(readPointer(0x20), reinterpret_cast<uintptr_t>(undara.control->calls[1].frame));
    CHECK_EQ(static_cast<uint32_t>(read32(0x24)), ZODUVA_FOURCC_H263);
    CHECK_EQ(read32(0x28), 0);
    CHECK_EQ(read32(0x30), 1);
    CHECK_EQ(read32(0x84), 1);
    CHECK_EQ(raw[0x88], 0);
    CHECK_EQ(raw[0x89], 250);
    CHECK_EQ(raw[0x8a], 0);
    CHECK_EQ(read32(0x8c), 0);
    CHECK_EQ(static_cast<int8_t>(raw[0x90]), 7);
    // The record is 0x94 bytes, so the last field checked, at 0x90, lies inside it.
    CHECK_EQ(sizeof(CodecContext), 0x94);
}

// Every format, scale and orientation uses a fresh Library, so each combination opens a new stream
// whose first frame converts everything.
void OutputFormatsMatchTheReference() {
    gCase = "output formats";
    Scripted h263(StageDirectory("full") + "\\HXDEC_32.DLL");
    std::mt19937 random(11);
    for (OutputFormat format : {OutputFormat::Palette8, OutputFormat::Rgb555, OutputFormat::Rgb565, OutputFormat::Rgb24}) {
        for (int32_t scale : {1, 2}) {
            for (bool topDown : {false, true}) {
                Library library("full");
                if (library.decFrame == nullptr || h263.control == nullptr) return;
                // 48 x 32 is 3 x 2 macroblocks: six map bytes.
                h263.control->changeMapBytes = 6;
                Stream stream(48, 32, scale, BitCountOf(format));
                if (topDown) stream.target.header.biHeight = -stream.target.header.biHeight;
                // The expectation starts as the untouched fill and builds up frame by frame, so
                // macroblocks left unmarked must keep the previous frame's bytes.
                std::vector<uint8_t> expected = stream.pixels;
                for (int frame = 0; frame < 3; ++frame) {
                    const Picture picture = Picture::Random(48, 32, random);
                    picture.ShowIn(*h263.control, 0);
                    std::vector<uint8_t> map(6);
                    for (auto& m : map) m = static_cast<uint8_t>(random() % 2);
                    std::memcpy(h263.control->changeMap, map.data(), map.size());
                    // For RGB565, biCompression 3 is set before every frame; the expectations
                    // require the first frame in RGB555 and the second converted whole in RGB565.
                    if (format == OutputFormat::Rgb565) stream.target.header.biCompression = 3;
                    CHECK_EQ(stream.Decode(library, H263Frame(frame == 0)), 0);
                    // The first frame converts everything, and so does the
                    // switch to RGB565 on the second.
                    if (frame == 0 || (format == OutputFormat::Rgb565 && frame == 1)) map.assign(map.size(), 1);
                    const OutputFormat converted = format == OutputFormat::Rgb565 && frame == 0 ? OutputFormat::Rgb555 : format;
                    ReferenceConvert(converted, scale == 2, topDown, picture, map, expected);
                    // The whole buffer is compared; one line per differing frame names the format,
                    // scale and orientation.
                    if (stream.pixels != expected) {
                        ++gFailures;
                        std::printf("FAILED [%s] %s x%d%s frame %d differs\n", gCase, NameOf(format), scale,
                                    topDown ? " top-down" : "", frame);
                    }
                }
            }
        }
    }
}

// Counts of 0, 5, 256, 300 and 0xFFFFFFFF: at most 256 entries are written, and the rest of the
// 260-entry buffer must keep its 0xCC fill.
void PaletteCopiesExactlyWhatIsAskedFor() {
    gCase = "palette";
    Library library("full");
    if (library.getPalette == nullptr) return;
    const uint8_t none[3] = {0, 0, 0};
    for (uint32_t count : {0u, 5u, 256u, 300u, 0xFFFFFFFFu}) {
        std::vector<RgbQuad> buffer(260, RgbQuad{0xCC, 0xCC, 0xCC, 0xCC});
        CHECK_EQ(library.getPalette(buffer.data(), count), 0);
        const uint32_t written = count < 256 ? count : 256;
        for (uint32_t i = 0; i < 260; ++i) {
            const RgbQuad expected = i < written ? ReferencePaletteEntry(static_cast<int>(i), none) : RgbQuad{0xCC, 0xCC, 0xCC, 0xCC};
            CHECK(std::memcmp(&buffer[i], &expected, 4) == 0);
        }
    }
}

// The empty stage holds the decoder without a codec module: decoding and closing must both return
// kStatusFailed.
void MissingModuleFailsWithoutHanging() {
    gCase = "missing module";
    Library library("empty");
    if (library.decFrame == nullptr) return;
    Stream stream(32, 32, 1, 24);
    CHECK_EQ(stream.Decode(library, H263Frame(true)), kStatusFailed);
    CHECK_EQ(library.close(), kStatusFailed);
}

void WorkingDirectoryIsNeverSearched() {
    // The planted module would accept the stream (status 0); it must not
    // be found. (This program must not load it itself: Windows hands out a
    // module already loaded under the same name.)
    gCase = "working directory";
    // The current directory is saved first so it can be restored even when the decode check fails.
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    CHECK(SetCurrentDirectoryA(StageDirectory("planted").c_str()));
    {
        Library library("empty");
        if (library.decFrame != nullptr) {
            Stream stream(32, 32, 1, 24);
            CHECK_EQ(stream.Decode(library, H263Frame(true)), kStatusFailed);
        }
    }
    // Restored before the second part, so the load below runs from another directory.
    SetCurrentDirectoryA(previous);
    // From elsewhere, the module beside the library is found.
    Scripted h263(StageDirectory("full") + "\\HXDEC_32.DLL");
    Library library("full");
    if (library.decFrame == nullptr || h263.control == nullptr) return;
    Stream stream(32, 32, 1, 24);
    CHECK_EQ(stream.Decode(library, H263Frame(true)), 0);
    // Exactly one DEC_Init reached the module found beside the library.
    CHECK_EQ(h263.control->initCalls, 1);
}

// A frame longer than DataSize counts: refused before a module with the
// three classic entry points, handed whole (through the four-argument
// __stdcall DEC_FrameEx) to one that exports it.
void LongFramesReachOnlyModulesThatTakeThem() {
    // 40000 bytes starting with the first five bytes of a key frame header. The last byte, 0x33,
    // shows whether the whole frame was delivered.
    gCase = "long frames";
    std::vector<uint8_t> frame(40000, 0x5A);
    const std::vector<uint8_t> header = H263Frame(true);
    std::copy(header.begin(), header.begin() + 5, frame.begin());
    frame.back() = 0x33;
    {
        Scripted h263(StageDirectory("full") + "\\HXDEC_32.DLL");
        Library library("full");
        if (library.decFrame == nullptr || h263.control == nullptr) return;
        Stream stream(32, 32, 1, 24);
        CHECK_EQ(stream.Decode(library, H263Frame(true)), 0);
        // A module with only the classic entry points never receives the long frame: the frame
        // call count stays at 1.
        CHECK_EQ(stream.Decode(library, frame), kStatusFailed);
        CHECK_EQ(h263.control->frameCalls, 1);
    }
    {
        Scripted h263(StageDirectory("extended") + "\\HXDEC_32.DLL");
        Library library("extended");
        if (library.decFrame == nullptr || h263.control == nullptr) return;
        Stream stream(32, 32, 1, 24);
        CHECK_EQ(stream.Decode(library, frame), 0);
        CHECK_EQ(h263.control->frameCalls, 1);
        CHECK_EQ(h263.control->calls[0].throughFrameEx, 1);
        CHECK_EQ(h263.control->calls[0].frameBytes, 40000);
        // The long frame comes with kDataSizeLongFrame in place of its size; the frame byte count
        // and last byte confirm all 40000 bytes arrived.
        CHECK_EQ(h263.control->calls[0].dataSize, kDataSizeLongFrame);
        CHECK_EQ(h263.control->calls[0].lastByte, 0x33);
        CHECK_EQ(stream.Decode(library, H263Frame(false)), 0);
        // A short frame after it is passed the ordinary way, with its real size of 7.
        CHECK_EQ(h263.control->calls[1].frameBytes, 7);
        CHECK_EQ(h263.control->calls[1].dataSize, 7);
    }
    HMODULE undara = LoadLibraryA((StageDirectory("lib") + "\\UDDEC_32.DLL").c_str());
    CHECK(undara != nullptr);
    if (undara == nullptr) return;
    // The UNDR module in the lib stage must export DEC_FrameEx as well.
    CHECK(GetProcAddress(undara, "DEC_FrameEx") != nullptr);
    FreeLibrary(undara);
}

// Encodes a random 64 x 48 picture with the UNDR encoder and decodes it through the lib stage. The
// expectation is the reference 24-bit conversion of all 12 macroblocks (4 x 3) over the 0xA5 fill.
void UndaraModuleRoundTrip() {
    gCase = "UNDR module";
    Library library("lib");
    if (library.decFrame == nullptr) return;
    std::mt19937 random(5);
    const Picture picture = Picture::Random(64, 48, random);
    zoduva_undr::PictureView view;
    view.y = picture.y.data();
    view.u = picture.u.data();
    view.v = picture.v.data();
    view.yStride = Picture::kLumaStride;
    view.uStride = Picture::kChromaStride;
    view.vStride = Picture::kChromaStride;
    view.width = 64;
    view.height = 48;
    zoduva_undr::UndrEncoder encoder;
    std::vector<uint8_t> frame;
    CHECK(encoder.Encode(view, 0, frame) == zoduva_undr::EncodeStatus::Ok);
    Stream stream(64, 48, 1, 24, ZODUVA_FOURCC_UNDR);
    CHECK_EQ(stream.Decode(library, frame), 0);
    std::vector<uint8_t> expected(stream.pixels.size(), 0xA5);
    ReferenceConvert(OutputFormat::Rgb24, false, false, picture, std::vector<uint8_t>(12, 1), expected);
    CHECK(stream.pixels == expected);
}

#ifdef ZODUVA_H263_CLIPS
// The H.263 clips the Linux build keeps the digests of, through
// ZODUVA32.DLL and HXDEC_32.DLL: every frame's output in every format, at
// 1x and 2x, with and without a damaged frame, byte for byte the same.
void H263ClipsDecodeAsOnLinux() {
    // Each line of digests.txt is grouped under its first word, the clip's name, and kept whole
    // for comparison with the digests computed here.
    gCase = "H.263 clips as on Linux";
    const std::string directory = ZODUVA_H263_CLIPS;
    std::FILE* file = std::fopen((directory + "/digests.txt").c_str(), "rb");
    CHECK(file != nullptr);
    if (file == nullptr) return;
    std::map<std::string, std::vector<std::string>> expected;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        expected[text.substr(0, text.find(' '))].push_back(text);
    }
    std::fclose(file);
    // Fewer than eight clips means the digest file was read short.
    CHECK(expected.size() >= 8);
    Library library("lib");
    if (library.decFrame == nullptr) return;
    for (const auto& [name, lines] : expected) {
        zoduva_clips::Clip clip;
        CHECK(zoduva_clips::ReadClip(directory + "/" + name, clip));
        const auto digests = zoduva_clips::DigestClip(clip, library.decFrame, library.close);
        CHECK_EQ(digests.size(), lines.size());
        // Only the first differing line of a clip is printed, above the line expected from Linux.
        for (size_t i = 0; i < std::min(digests.size(), lines.size()); ++i) {
            if (digests[i] != lines[i]) {
                ++gFailures;
                std::printf("FAILED [%s] %s\n  Linux:   %s\n", gCase, digests[i].c_str(), lines[i].c_str());
                break;
            }
        }
    }
}
#endif

}  // namespace

// Each case runs once from the normal stack; the output formats are then repeated from stacks
// aligned to 4 bytes only.
int main() {
    ExportsByOrdinalAndName();
    StatusesAndFrameNumbers();
    RecordOffsetsAsTheModuleSeesThem();
    OutputFormatsMatchTheReference();
    PaletteCopiesExactlyWhatIsAskedFor();
    MissingModuleFailsWithoutHanging();
    WorkingDirectoryIsNeverSearched();
    LongFramesReachOnlyModulesThatTakeThem();
    UndaraModuleRoundTrip();
#ifdef ZODUVA_H263_CLIPS
    H263ClipsDecodeAsOnLinux();
#endif
    // The conversions again from stacks aligned to 4 bytes only.
    for (int misalignment : {4, 8, 12, 20, 36, 52}) {
        gMisalignment = misalignment;
        OutputFormatsMatchTheReference();
    }
    gMisalignment = 0;
    std::printf("%s: %d failed checks\n", gFailures == 0 ? "PASSED" : "FAILED", gFailures);
    // The number of failed checks is the exit status: zero only when every check passed.
    return gFailures;
}
