// Every entry point of the library and of the real codec modules, with each
// allocation it makes failing in turn: no exception crosses a C entry
// point, the call reports an error instead, and the next call works.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "failing_allocator.h"
#include "library_host.h"
#include "undr_test_support.h"
#include "zoduva/codec_module.h"
#include "zoduva_constants.h"
#ifdef ZODUVA_TEST_H263_MODULE
#include "h263_clip.h"
#endif

namespace zoduva_test {
namespace {

// Runs prepare() and then call() with the k-th allocation of call()
// failing, for k = 1, 2, ... until call() makes fewer than k allocations.
// check(status, failed) judges each call; recover() runs after each
// injected failure, with every allocation succeeding. Returns the number
// of failures injected.
template <typename Prepare, typename Call, typename Check, typename Recover>
int64_t SweepAllocationFailures(Prepare prepare, Call call, Check check, Recover recover) {
    // Caps the sweep: if call() still reaches its k-th allocation at k = 10000, the loop ends and
    // the test reports a failure.
    constexpr int64_t kMostAllocations = 10000;
    for (int64_t k = 1; k <= kMostAllocations; ++k) {
        // prepare() runs before FailAllocation(k) arms the allocator, so its own allocations are
        // not counted toward k and never fail.
        prepare();
        FailAllocation(k);
        int16_t status = 0;
        bool escaped = false;
        // Any exception is caught here and recorded, so one escaping a C entry point fails the
        // test without ending the sweep.
        try {
            status = call();
        } catch (...) {
            escaped = true;
        }
        // A count of at least k means the k-th allocation was reached and failed. Below k, call()
        // ran with every allocation succeeding and the sweep is done. For example, a call making 3
        // allocations fails at k = 1, 2 and 3, and at k = 4 the count is 3.
        const bool failed = StopFailingAllocations() >= k;
        EXPECT_FALSE(escaped) << "an exception crossed the C boundary when allocation " << k << " failed";
        check(status, failed);
        // k - 1 is the number of failures injected, 3 in that example.
        if (!failed) return k - 1;
        // The allocator is disarmed by now, so recover() shows that the next call succeeds after
        // the injected failure.
        recover();
    }
    ADD_FAILURE() << "more than " << kMostAllocations << " allocations";
    return kMostAllocations;
}

// One codec under test: its module file, frame size, and a key frame and an inter frame encoded
// ahead of time.
struct Codec {
    const char* name;
    const char* moduleFile;
    uint32_t fourcc;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> key;
    std::vector<uint8_t> inter;
    bool framesAllocate;  // the module allocates to take a stream's first frame
};

std::vector<Codec> Codecs() {
    std::vector<Codec> codecs;
    zoduva_undr::UndrEncoder encoder;
    // key and inter start empty and the encoder fills them. framesAllocate is false, so the sweeps
    // of the first frame do not require an allocation for this codec.
    Codec undr{"UNDR", "uddec_32.so", ZODUVA_FOURCC_UNDR, 48, 32, {}, {}, false};
    encoder.Encode(zoduva_undr_test::ViewOf(zoduva_undr_test::Scene(48, 32, 0)), 4, undr.key);
    encoder.Encode(zoduva_undr_test::ViewOf(zoduva_undr_test::Scene(48, 32, 1)), 4, undr.inter);
    codecs.push_back(undr);
#ifdef ZODUVA_TEST_H263_MODULE
    // at() throws if the clip yields fewer than two packets. Packet 0 serves as the key frame and
    // packet 1 as the inter frame.
    const auto packets = EncodeClip({H263Flavour::Baseline, 176, 144, 2, 4});
    codecs.push_back(Codec{"H.263", "hxdec_32.so", ZODUVA_FOURCC_H263, 176, 144, packets.at(0), packets.at(1), true});
#endif
    return codecs;
}

// The record a library hands a module, with its row tables and map.
struct ModuleRecord {
    // Two row tables, one per plane set. Each holds the Y rows followed by two groups of chroma
    // rows.
    uint8_t* rows[2][ZODUVA_Y_ROWS + 2 * ZODUVA_CHROMA_ROWS] = {};
    PlaneSet sets[2];
    std::vector<uint8_t> map;
    CodecContext context{};

    ModuleRecord(const Codec& codec) : map(ZODUVA_MAX_MACROBLOCKS, 0) {
        for (int s = 0; s < 2; ++s) {
            // Each PlaneSet points at three consecutive slices of its own row table: the Y rows,
            // then the first chroma group, then the second.
            sets[s] = PlaneSet{rows[s], rows[s] + ZODUVA_Y_ROWS, rows[s] + ZODUVA_Y_ROWS + ZODUVA_CHROMA_ROWS};
        }
        context.Width = static_cast<int16_t>(codec.width);
        context.Height = static_cast<int16_t>(codec.height);
        // The context points into this object's own arrays, so a copy of the record would still
        // point at the original's.
        context.PlaneSetA = &sets[0];
        context.PlaneSetB = &sets[1];
        context.ChangeMap = map.data();
        // IsUndara is 1 only for the UNDR fourcc and 0 for every other codec.
        context.IsUndara = codec.fourcc == ZODUVA_FOURCC_UNDR ? 1 : 0;
        context.H263Fourcc = ZODUVA_FOURCC_H263;
        context.UndaraFourcc = ZODUVA_FOURCC_UNDR;
    }
};

// Owns the dlopen handle and closes it in the destructor. Copying is deleted, so the handle is
// closed only once.
struct LoadedModule {
    void* handle = nullptr;
    DecInitFunction init = nullptr;
    DecFrameFunction frame = nullptr;
    DecFrameExFunction frameEx = nullptr;
    DecFinishFunction finish = nullptr;

    explicit LoadedModule(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // When the load fails, every entry point stays null. The test checks the handle first,
        // then the four pointers.
        if (handle == nullptr) return;
        init = reinterpret_cast<DecInitFunction>(dlsym(handle, "DEC_Init"));
        frame = reinterpret_cast<DecFrameFunction>(dlsym(handle, "DEC_Frame"));
        frameEx = reinterpret_cast<DecFrameExFunction>(dlsym(handle, "DEC_FrameEx"));
        finish = reinterpret_cast<DecFinishFunction>(dlsym(handle, "DEC_Finish"));
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() {
        if (handle != nullptr) dlclose(handle);
    }

    // A frame through DEC_Frame, with DataSize as the library sets it.
    int16_t Frame(int32_t number, const std::vector<uint8_t>& bytes, CodecContext& context) const {
        context.DataSize = static_cast<int16_t>(bytes.size());
        context.FrameData = bytes.data();
        return frame(number, bytes.data(), &context);
    }
    int16_t FrameEx(int32_t number, const std::vector<uint8_t>& bytes, CodecContext& context) const {
        context.DataSize = static_cast<int16_t>(bytes.size());
        context.FrameData = bytes.data();
        // DEC_FrameEx also receives the full size as a 32-bit argument, alongside the 16-bit
        // DataSize in the context.
        return frameEx(number, bytes.data(), static_cast<uint32_t>(bytes.size()), &context);
    }
};

// Builds the check for calls that must fail visibly: a negative status when the injected failure
// was reached, and zero when the call completed.
auto ErrorWhenFailed(const char* entryPoint) {
    return [entryPoint](int16_t status, bool failed) {
        if (failed) {
            EXPECT_LT(status, 0) << entryPoint << " reports the failed allocation";
        } else {
            EXPECT_EQ(status, 0) << entryPoint;
        }
    };
}

// Builds the check for entry points that must return zero even when one of their allocations
// fails.
auto AlwaysZero(const char* entryPoint) {
    return [entryPoint](int16_t status, bool) { EXPECT_EQ(status, 0) << entryPoint; };
}

TEST(AllocationFailure, ModuleEntryPointsReportItAndKeepWorking) {
    for (const Codec& codec : Codecs()) {
        SCOPED_TRACE(codec.name);
        ASSERT_FALSE(codec.key.empty() || codec.inter.empty());
        const LoadedModule module(StageDirectory("lib") + "/" + codec.moduleFile);
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_TRUE(module.init && module.frame && module.frameEx && module.finish);
        ModuleRecord record(codec);
        CodecContext& context = record.context;
        // DEC_Finish first, so that each DEC_Init starts from a closed stream.
        auto open = [&] {
            module.finish();
            ASSERT_EQ(module.init(&context), 0);
        };
        // Leaves a stream with its key frame decoded, which the inter frame needs as its
        // reference.
        auto openWithKey = [&] {
            open();
            ASSERT_EQ(module.Frame(0, codec.key, context), 0);
        };

        // Each round finishes the stream first, so every DEC_Init under test is a fresh one.
        const int64_t injected = SweepAllocationFailures(
            [&] { module.finish(); }, [&] { return module.init(&context); }, ErrorWhenFailed("DEC_Init"),
            [&] { ASSERT_EQ(module.init(&context), 0) << "DEC_Init after a failed one"; });
        EXPECT_GT(injected, 0) << "the module allocates through the test's operator new";
        // The stream's first frame through either frame entry point, then
        // an inter frame on it.
        for (const bool extended : {true, false}) {
            const char* name = extended ? "DEC_FrameEx" : "DEC_Frame";
            auto first = [&] { return extended ? module.FrameEx(0, codec.key, context) : module.Frame(0, codec.key, context); };
            const int64_t frameFailures = SweepAllocationFailures(
                open, first, ErrorWhenFailed(name), [&] { ASSERT_EQ(first(), 0) << name << ", the same frame again"; });
            // Only codecs that allocate to take a first frame must show an injected failure here.
            if (codec.framesAllocate) {
                EXPECT_GT(frameFailures, 0) << name;
            }
        }
        // After a failed inter frame, recovery reopens the stream with its key frame, then decodes
        // the same inter frame again on that fresh state.
        SweepAllocationFailures(
            openWithKey, [&] { return module.Frame(1, codec.inter, context); }, ErrorWhenFailed("DEC_Frame, inter"),
            [&] {
                openWithKey();
                ASSERT_EQ(module.Frame(1, codec.inter, context), 0) << "the same frame again";
            });
        // A finish that meets a failing allocation must still return zero. Nothing needs
        // recovering afterwards.
        SweepAllocationFailures(openWithKey, [&] { return module.finish(); }, AlwaysZero("DEC_Finish"), [] {});
    }
}

class LibraryAllocationFailure : public HostTest {
protected:
    // Runs the host against the library staged under lib.
    LibraryAllocationFailure() { stage_ = "lib"; }
};

TEST_F(LibraryAllocationFailure, ExportsReportItAndTheStreamGoesOn) {
    for (const Codec& codec : Codecs()) {
        SCOPED_TRACE(codec.name);
        HostStream stream;
        stream.Describe(codec.width, codec.height, 1, 24, codec.fourcc);
        auto decode = [&](const std::vector<uint8_t>& frame) { return Decode(stream, frame); };
        auto openWithKey = [&] {
            // Closing first makes the key frame open a new stream, so the opening's allocations
            // fall inside the sweep.
            library_.close();
            ASSERT_EQ(decode(codec.key), 0);
        };

        const int64_t openingFailures = SweepAllocationFailures(
            [&] { library_.close(); }, [&] { return decode(codec.key); }, ErrorWhenFailed("DecFrame, key frame"),
            [&] { ASSERT_EQ(decode(codec.key), 0) << "the key frame again"; });
        EXPECT_GT(openingFailures, 0) << "opening a stream allocates in the module";
        SweepAllocationFailures(
            openWithKey, [&] { return decode(codec.inter); }, ErrorWhenFailed("DecFrame, inter frame"), [&] {
                // After a failed inter frame, the stream takes the next inter frame without error
                // and without decoding it, until a key frame comes.
                EXPECT_EQ(decode(codec.inter), 0) << "passed over, waiting for a key frame";
                ASSERT_EQ(decode(codec.key), 0) << "the key frame decodes";
            });
        // Closing must return zero even when one of its allocations fails.
        SweepAllocationFailures(openWithKey, [&] { return library_.close(); }, AlwaysZero("CloseFrameDecoder"), [] {});
        RgbQuad palette[ZODUVA_PALETTE_ENTRIES];
        // The palette call has nothing to prepare or recover, and it must return zero at every
        // injected failure.
        SweepAllocationFailures([] {}, [&] { return library_.getPalette(palette, ZODUVA_PALETTE_ENTRIES); },
                                AlwaysZero("DecGetPalette"), [] {});
    }
}

}  // namespace
}  // namespace zoduva_test
