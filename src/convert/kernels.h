// The conversion kernels: pure functions from sample rows to output rows,
// in the style of libyuv's row functions. A kernel converts one row pair:
// two luma rows and the chroma row they share, 2 x groups pixels, into two
// output rows; at 2x it writes every pixel twice side by side. It reads the
// colour and dither tables (compile-time constants) and nothing else of the
// library: which macroblocks are converted and where their rows land is the
// walk's business.
//
// Every kernel has a plain C++ reference twin, written from the tables.
// Faster versions for the CPU's vector units fill the same table, chosen
// once when the library is loaded (ZODUVA_CPU caps the level, for tests and
// for anyone who suspects a fast path), and are proven byte-identical to
// the twins by the kernel tests.
#pragma once

#include <cstdint>

namespace zoduva {

enum class PixelFormat : uint8_t { Palette8, Rgb555, Rgb565, Rgb24 };
inline constexpr int kPixelFormats = 4;

int32_t BytesPerPixelOf(PixelFormat format);

// y0, y1: 2 x groups luma samples of the upper and lower picture row; u, v:
// groups chroma samples; out0, out1: the output rows (any alignment), 2 x
// groups pixels each (4 x groups at 2x). Every kernel takes any group count
// from 1 up and reads and writes nothing outside these rows: a vector
// kernel ends with narrower steps or its reference twin.
// ditherRow: the upper row's picture row mod 4 (0 or 2; 8-bit output only;
// the columns start at a multiple of 16, so the column phase is 0).
using RowPairKernel = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                               uint8_t* out0, uint8_t* out1, int32_t groups, int32_t ditherRow);

enum class CpuLevel : uint8_t { C, Sse2, Avx2, Avx512 };

const char* NameOf(CpuLevel level);

struct KernelTable {
    CpuLevel level = CpuLevel::C;
    RowPairKernel rowPair[kPixelFormats][2] = {};  // [format][zoom]
};

// The highest level this CPU runs (the processor's init file).
CpuLevel HighestCpuLevel();

// The kernels of a level (capped at what the CPU runs): the reference
// twins first, overwritten by every faster level up to it.
KernelTable KernelsFor(CpuLevel level);

// The kernels the library converts with: the highest level, or the one
// ZODUVA_CPU ("c", "sse2", "avx2", "avx512") names if lower. Chosen once.
const KernelTable& ActiveKernels();

// One level's kernels of each format, [zoom].
struct LevelKernels {
    RowPairKernel palette8[2], rgb555[2], rgb565[2], rgb24[2];
};

// Puts a level's kernels into the table and names the level; an entry the
// level leaves null keeps the kernel of the level below.
void InstallKernels(KernelTable& table, CpuLevel level, const LevelKernels& kernels);

// The reference twins, filling a table.
void FillReferenceKernels(KernelTable& table);
// One reference twin: where a vector kernel's last whole step ends, the
// rest of its groups go to it.
RowPairKernel ReferenceKernel(PixelFormat format, bool zoom);
// The processor's vector levels up to capped, each overwriting what it
// speeds up (the processor's init file).
void FillVectorKernels(KernelTable& table, CpuLevel capped);
// Each x86 level's kernels, from the file of that level's instruction set.
void FillSse2Kernels(KernelTable& table);
void FillAvx2Kernels(KernelTable& table);
void FillAvx512Kernels(KernelTable& table);

}  // namespace zoduva
