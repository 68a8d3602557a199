// Which kernels the library converts with: the fastest level the CPU runs,
// chosen once, or a lower one that ZODUVA_CPU names.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "convert/kernels.h"

namespace zoduva {

int32_t BytesPerPixelOf(PixelFormat format) {
    switch (format) {
        case PixelFormat::Palette8: return 1;
        case PixelFormat::Rgb555:
        case PixelFormat::Rgb565: return 2;
        case PixelFormat::Rgb24: return 3;
    }
    return 3;
}

const char* NameOf(CpuLevel level) {
    switch (level) {
        case CpuLevel::C: return "c";
        case CpuLevel::Sse2: return "sse2";
        case CpuLevel::Avx2: return "avx2";
        case CpuLevel::Avx512: return "avx512";
    }
    return "c";
}

void InstallKernels(KernelTable& table, CpuLevel level, const LevelKernels& kernels) {
    const RowPairKernel* const byFormat[kPixelFormats] = {kernels.palette8, kernels.rgb555, kernels.rgb565, kernels.rgb24};
    for (int format = 0; format < kPixelFormats; ++format) {
        for (int zoom = 0; zoom < 2; ++zoom) {
            // A level without a kernel of its own keeps the one below.
            if (byFormat[format][zoom] != nullptr) table.rowPair[format][zoom] = byFormat[format][zoom];
        }
    }
    table.level = level;
}

KernelTable KernelsFor(CpuLevel level) {
    const CpuLevel highest = HighestCpuLevel();
    const CpuLevel capped = level < highest ? level : highest;
    KernelTable table;
    FillReferenceKernels(table);
    FillVectorKernels(table, capped);
    table.level = capped;
    return table;
}

namespace {

// ZODUVA_CPU, read once: a level no higher than the CPU's.
CpuLevel RequestedLevel() {
    const char* text = std::getenv("ZODUVA_CPU");
    if (text == nullptr) return CpuLevel::Avx512;
    for (CpuLevel level : {CpuLevel::C, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512}) {
        if (std::strcmp(text, NameOf(level)) == 0) return level;
    }
    return CpuLevel::Avx512;
}

}  // namespace

const KernelTable& ActiveKernels() {
    static const KernelTable table = KernelsFor(RequestedLevel());
    return table;
}

}  // namespace zoduva
