// Finding the codec module: beside the library, then in its module
// directory, never in the working directory; and what a missing module or
// entry point does.
#include <unistd.h>

#include <climits>
#include <string>

#include "library_host.h"

namespace zoduva_test {
namespace {

class ModuleLoading : public HostTest {};

// Runs in another working directory for the length of a scope.
class WorkingDirectory {
public:
    // Saves the current directory before moving so the destructor can return to it; if getcwd
    // fails the saved path is emptied and the destructor stays put. changed_ records only whether
    // chdir succeeded, and each test asserts it before relying on the move.
    explicit WorkingDirectory(const std::string& directory) {
        if (getcwd(previous_, sizeof previous_) == nullptr) previous_[0] = '\0';
        changed_ = chdir(directory.c_str()) == 0;
    }
    ~WorkingDirectory() {
        if (changed_ && previous_[0] != '\0') (void)chdir(previous_);
    }
    bool changed() const { return changed_; }

private:
    // The directory to return to; an empty string means it could not be read.
    char previous_[PATH_MAX];
    bool changed_ = false;
};

TEST_F(ModuleLoading, FindsTheModuleBesideTheLibraryFromAnyWorkingDirectory) {
    // From / the module can't be reached by a path relative to the working directory, so a
    // successful decode with exactly one init shows it was found from the library's own location.
    WorkingDirectory elsewhere("/");
    ASSERT_TRUE(elsewhere.changed());
    HostStream stream;
    stream.Describe(32, 32);
    EXPECT_EQ(Decode(stream, H263Frame(true)), 0);
    EXPECT_EQ(h263_.control->initCalls, 1);
}

TEST_F(ModuleLoading, AMissingModuleShowsTheMessageAndFails) {
    // The empty stage loads neither codec's module, so each fourcc must fail with its own message
    // on stderr.
    UseStage("empty");
    const struct {
        uint32_t fourcc;
        const char* message;
    } cases[] = {
        {ZODUVA_FOURCC_H263, "Decoder error: Cannot load H.263 decoder module\n"},
        {ZODUVA_FOURCC_UNDR, "Decoder error: Cannot load Undara decoder module\n"},
    };
    for (const auto& c : cases) {
        HostStream stream;
        stream.Describe(32, 32, 1, 24, c.fourcc);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Decode(stream, H263Frame(true)), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // A failed open must leave the host's header as described; the next line restores 40 so
        // that a failed check doesn't spoil the following case.
        EXPECT_EQ(stream.target.header.biSize, 40u) << "the header is not filled";
        stream.target.header.biSize = 40;
    }
}

// As installed: the modules in the module directory zoduva/ under the
// library; a module beside the library comes first.
TEST_F(ModuleLoading, TheModuleDirectoryUnderTheLibraryComesAfterItsOwnDirectory) {
    UseStage("moduledir");
    const std::string installed = StageDirectory("moduledir") + "/zoduva";
    struct Case {
        uint32_t fourcc;
        std::string used, unused;  // module files; "" for none
    };
    // H.263 exists only in zoduva/, so that copy must run; Undara exists both beside the library
    // and in zoduva/, and only the copy beside the library may be initialised.
    const Case cases[] = {
        {ZODUVA_FOURCC_H263, installed + "/hxdec_32.so", ""},
        {ZODUVA_FOURCC_UNDR, StageDirectory("moduledir") + "/uddec_32.so", installed + "/uddec_32.so"},
    };
    WorkingDirectory elsewhere("/");
    ASSERT_TRUE(elsewhere.changed());
    for (const Case& c : cases) {
        ScriptedModule used, unused;
        used.Load(c.used);
        ASSERT_NE(used.control, nullptr) << c.used;
        if (!c.unused.empty()) {
            unused.Load(c.unused);
            ASSERT_NE(unused.control, nullptr) << c.unused;
        }
        HostStream stream;
        stream.Describe(32, 32, 1, 24, c.fourcc);
        EXPECT_EQ(Decode(stream, c.fourcc == ZODUVA_FOURCC_H263 ? H263Frame(true) : std::vector<uint8_t>{0x00, 0x00}), 0);
        EXPECT_EQ(used.control->initCalls, 1) << c.used;
        if (unused.control != nullptr) {
            EXPECT_EQ(unused.control->initCalls, 0) << c.unused;
        }
        // Closing ends this case's stream, so the next case opens a new one with its own fourcc
        // and modules.
        EXPECT_EQ(library_.close(), 0);
        used.Unload();
        unused.Unload();
    }
}

TEST_F(ModuleLoading, AModulePlantedInTheWorkingDirectoryIsNotRun) {
    UseStage("empty");
    // The working directory holds an hxdec_32.so while the stage holds none, so the open must fail
    // and the planted copy's init must never be called.
    WorkingDirectory planted(StageDirectory("planted"));
    ASSERT_TRUE(planted.changed());
    ScriptedModule plantedModule;
    plantedModule.Load(StageDirectory("planted") + "/hxdec_32.so");
    ASSERT_NE(plantedModule.control, nullptr);
    HostStream stream;
    stream.Describe(32, 32);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Decode(stream, H263Frame(true)), -1);
    // Read back only to keep the expected error message out of the test log; its text is not
    // checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(plantedModule.control->initCalls, 0);
    plantedModule.Unload();
}

TEST_F(ModuleLoading, ThousandsOfFailingOpensTakeNothingWithThem) {
    // Run under LeakSanitizer in the sanitizer build: each failed open
    // gives back the blocks it took.
    UseStage("empty");
    HostStream stream;
    stream.Describe(176, 144);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(Decode(stream, H263Frame(true)), -1);
    testing::internal::GetCapturedStderr();
    // -1 from close shows that none of the 2000 failed opens left a stream behind.
    EXPECT_EQ(library_.close(), -1) << "no module was loaded";
}

TEST_F(ModuleLoading, AModuleWithoutDecInitFailsTheOpen) {
    UseStage("partial");
    HostStream stream;
    stream.Describe(32, 32);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Decode(stream, H263Frame(true)), -1);
    // Each open fails before any frame reaches the module.
    EXPECT_EQ(h263_.control->frameCalls, 0);
}

TEST_F(ModuleLoading, AModuleWithoutDecFinishCannotBeClosed) {
    UseStage("partial");
    HostStream stream;
    stream.Describe(32, 32, 1, 24, ZODUVA_FOURCC_UNDR);
    ASSERT_EQ(Decode(stream, {0x00, 0x00}), 0);
    EXPECT_EQ(library_.close(), -1);
    // Nothing changed: the stream runs on.
    ASSERT_EQ(Decode(stream, {0x10, 0x00}), 0);
    // The second frame is numbered 1 in the module, so it continued the first stream rather than
    // reopening it.
    EXPECT_EQ(undara_.control->calls[1].frameNumber, 1);
    // A new stream still opens, and the old one's blocks are not kept.
    for (int i = 0; i < 50; ++i) {
        // Widths alternate 48, 32, 48, and so on, each unlike the last, and the count below shows
        // each one reopened: 1 first open plus 50 gives 51.
        stream.Describe(48 - 16 * (i % 2), 32, 1, 24, ZODUVA_FOURCC_UNDR);
        ASSERT_EQ(Decode(stream, {0x00, 0x00}), 0);
    }
    EXPECT_EQ(undara_.control->initCalls, 51);
}

TEST_F(ModuleLoading, AModuleWithoutDecFrameFailsEveryFrame) {
    UseStage("noframe");
    HostStream stream;
    stream.Describe(32, 32);
    EXPECT_EQ(Decode(stream, H263Frame(true)), -1);
    EXPECT_EQ(Decode(stream, H263Frame(true)), -1);
    EXPECT_EQ(h263_.control->initCalls, 2) << "a stream without a completed frame opens again";
    // No frame completed, so every byte of the host's buffer keeps its fill.
    EXPECT_TRUE(std::all_of(stream.pixels.begin(), stream.pixels.end(), [](uint8_t b) { return b == kFill; }));
}

}  // namespace
}  // namespace zoduva_test
