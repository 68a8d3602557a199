// Every conversion kernel at every level this machine runs, against its
// reference twin: every (Y, U, V) triple in every format, random rows at
// every run length, output rows at every misalignment with guard bytes
// around them. And the exact integer forms the vector kernels compute,
// against the tables they replace, over every entry.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "convert/colour_tables.h"
#include "convert/dither_palette.h"
#include "convert/kernels.h"
#include "zoduva_constants.h"

namespace zoduva {
namespace {

constexpr PixelFormat kFormats[] = {PixelFormat::Palette8, PixelFormat::Rgb555, PixelFormat::Rgb565, PixelFormat::Rgb24};
const char* NameOfFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::Palette8: return "8-bit";
        case PixelFormat::Rgb555: return "RGB555";
        case PixelFormat::Rgb565: return "RGB565";
        case PixelFormat::Rgb24: return "24-bit";
    }
    return "";
}

// The levels above the reference that this CPU runs.
std::vector<CpuLevel> FastLevels() {
    std::vector<CpuLevel> levels;
    for (CpuLevel level : {CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512}) {
        if (level <= HighestCpuLevel()) levels.push_back(level);
    }
    return levels;
}

class Kernels : public ::testing::Test {};

// trunc(c x d) by the form the vector kernels use: floor(c x d) as
// w x d + (d x K >> 16) with a signed high product, plus 1 for a negative d.
int32_t TruncatedProduct(int32_t d, int32_t whole, int32_t k) {
    const int32_t high = (d * k) >= 0 ? (d * k) / 65536 : -((-(d * k) + 65535) / 65536);  // floor
    return whole * d + high + (d < 0 ? 1 : 0);
}

TEST_F(Kernels, ExactFormsEqualTheTablesEverywhere) {
    for (int32_t c = 0; c < 256; ++c) {
        const int32_t d = c - 128;
        ASSERT_EQ(TruncatedProduct(d, 1, 26345), CrTable[c].red) << c;
        ASSERT_EQ(TruncatedProduct(d, 2, -14942), CbTable[c].blue) << c;
        ASSERT_EQ(-TruncatedProduct(d, 0, 22554), CbTable[c].green) << c;
        ASSERT_EQ(-TruncatedProduct(d, 1, -18734), CrTable[c].green) << c;
    }
    for (int32_t s = kClampLowest; s <= kClampHighest; ++s) {
        const int32_t raised = s + (s < 128 ? 1 : 0);
        ASSERT_EQ(raised < 0 ? 0 : raised > 255 ? 255 : raised, ClampTable[s]) << s;
    }
    auto between = [](int32_t x, int32_t low, int32_t high) { return x < low ? low : x > high ? high : x; };
    for (int32_t i = 0; i < kLevelTableEntries; ++i) {
        ASSERT_EQ(16 * between((i - 14) >> 4, 1, 14), LumaLevelTable[i]) << i;
        ASSERT_EQ(4 * between((i - 80) >> 5, 0, 3), CbLevelTable[i]) << i;
        ASSERT_EQ(between((i - 80) >> 5, 0, 3), CrLevelTable[i]) << i;
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(ChromaDitherMatrix[r][c], 2 * DitherMatrix[r][c]);
    }
}

TEST_F(Kernels, EveryColourTripleInEveryFormat) {
    // One row pair per (U, V): 128 groups all of that chroma pair, the upper
    // row's luma 0..255 and the lower row's 255..0: all 16.7 million
    // triples, in both rows and both dither row phases.
    std::vector<uint8_t> y0(256), y1(256), u(128), v(128);
    for (int i = 0; i < 256; ++i) {
        y0[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        y1[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
    }
    // The reference once per format and zoom, every fast level against it.
    const KernelTable reference = KernelsFor(CpuLevel::C);
    std::vector<KernelTable> fast;
    for (CpuLevel level : FastLevels()) fast.push_back(KernelsFor(level));
    for (PixelFormat format : kFormats) {
        for (int zoom = 0; zoom < 2; ++zoom) {
            SCOPED_TRACE(testing::Message() << NameOfFormat(format) << " x" << zoom + 1);
            const size_t bytes = 256u * static_cast<size_t>(BytesPerPixelOf(format)) * (zoom ? 2 : 1);
            std::vector<uint8_t> want0(bytes), want1(bytes), got0(bytes), got1(bytes);
            const RowPairKernel twin = reference.rowPair[static_cast<int>(format)][zoom];
            for (int32_t pair = 0; pair < 65536; ++pair) {
                std::memset(u.data(), pair & 0xFF, u.size());
                std::memset(v.data(), pair >> 8, v.size());
                const int32_t ditherRow = (pair & 1) * 2;
                twin(y0.data(), y1.data(), u.data(), v.data(), want0.data(), want1.data(), 128, ditherRow);
                for (const KernelTable& table : fast) {
                    table.rowPair[static_cast<int>(format)][zoom](y0.data(), y1.data(), u.data(), v.data(), got0.data(),
                                                                  got1.data(), 128, ditherRow);
                    if (want0 != got0 || want1 != got1) {
                        size_t at = 0;
                        while (at < bytes && want0[at] == got0[at] && want1[at] == got1[at]) ++at;
                        FAIL() << NameOf(table.level) << ": U " << (pair & 0xFF) << " V " << (pair >> 8)
                               << ": first difference at byte " << at;
                    }
                }
            }
        }
    }
}

// Memory with an inaccessible page on each side: a kernel that reads or
// writes one byte outside its rows faults. Rows are placed against either
// guard, at a misalignment.
class GuardedArena {
public:
    GuardedArena() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<uint8_t*>(mmap(nullptr, page_ * (kPages + 2), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) std::abort();
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ * (kPages + 1), page_, PROT_NONE);
    }
    ~GuardedArena() { munmap(base_, page_ * (kPages + 2)); }
    GuardedArena(const GuardedArena&) = delete;
    GuardedArena& operator=(const GuardedArena&) = delete;

    // The usable bytes, all of them.
    uint8_t* Begin() { return base_ + page_; }
    size_t Size() const { return page_ * kPages; }
    // bytes that start misalignment bytes after the guard before, or end
    // misalignment bytes before the guard after.
    uint8_t* Place(size_t bytes, size_t misalignment, bool againstTheEnd) {
        return againstTheEnd ? Begin() + Size() - misalignment - bytes : Begin() + misalignment;
    }

private:
    static constexpr size_t kPages = 2;
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

TEST_F(Kernels, EveryRunLengthAtEveryMisalignmentStaysBetweenGuardPages) {
    std::mt19937 random(5);
    GuardedArena inputs[4], want[2], got[2];
    const KernelTable reference = KernelsFor(CpuLevel::C);
    for (CpuLevel level : FastLevels()) {
        const KernelTable fast = KernelsFor(level);
        for (PixelFormat format : kFormats) {
            for (int zoom = 0; zoom < 2; ++zoom) {
                for (int32_t groups = 1; groups <= kMaxChromaWidth; ++groups) {
                    for (size_t misalignment : {size_t{0}, size_t{1}, size_t{7}, size_t{31}, size_t{63}}) {
                        for (bool againstTheEnd : {true, false}) {
                            SCOPED_TRACE(testing::Message() << NameOf(level) << " " << NameOfFormat(format) << " x"
                                                            << zoom + 1 << " groups " << groups << " +" << misalignment
                                                            << (againstTheEnd ? " against the end" : " after the start"));
                            // Inputs: two luma rows of 2 x groups, two chroma rows of groups.
                            uint8_t* rows[4];
                            for (int i = 0; i < 4; ++i) {
                                const size_t bytes = static_cast<size_t>(groups) * (i < 2 ? 2 : 1);
                                rows[i] = inputs[i].Place(bytes, misalignment, againstTheEnd);
                                for (size_t b = 0; b < bytes; ++b) rows[i][b] = static_cast<uint8_t>(random());
                            }
                            const size_t bytes = 2u * static_cast<size_t>(groups) * static_cast<size_t>(BytesPerPixelOf(format)) *
                                                 (zoom ? 2 : 1);
                            for (GuardedArena* arena : {&want[0], &want[1], &got[0], &got[1]}) {
                                std::memset(arena->Begin(), 0xC3, arena->Size());
                            }
                            const int32_t ditherRow = groups % 2 == 0 ? 0 : 2;
                            reference.rowPair[static_cast<int>(format)][zoom](
                                rows[0], rows[1], rows[2], rows[3], want[0].Place(bytes, misalignment, againstTheEnd),
                                want[1].Place(bytes, misalignment, againstTheEnd), groups, ditherRow);
                            fast.rowPair[static_cast<int>(format)][zoom](
                                rows[0], rows[1], rows[2], rows[3], got[0].Place(bytes, misalignment, againstTheEnd),
                                got[1].Place(bytes, misalignment, againstTheEnd), groups, ditherRow);
                            for (int i = 0; i < 2; ++i) {
                                ASSERT_EQ(std::memcmp(want[i].Begin(), got[i].Begin(), want[i].Size()), 0) << "row " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(Kernels, TheLevelSwitchNamesEachLevel) {
    for (CpuLevel level : {CpuLevel::C, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512}) {
        const KernelTable table = KernelsFor(level);
        EXPECT_EQ(table.level, level <= HighestCpuLevel() ? level : HighestCpuLevel());
        for (PixelFormat format : kFormats) {
            EXPECT_NE(table.rowPair[static_cast<int>(format)][0], nullptr);
            EXPECT_NE(table.rowPair[static_cast<int>(format)][1], nullptr);
        }
    }
    // ZODUVA_CPU, when set, caps the level the library converts with.
    const char* forced = std::getenv("ZODUVA_CPU");
    for (CpuLevel level : {CpuLevel::C, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512}) {
        if (forced != nullptr && std::strcmp(forced, NameOf(level)) == 0) {
            EXPECT_EQ(ActiveKernels().level, level <= HighestCpuLevel() ? level : HighestCpuLevel());
        }
    }
}

}  // namespace
}  // namespace zoduva
