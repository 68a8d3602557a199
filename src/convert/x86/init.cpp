// The x86 levels: which one the CPU runs, and the ladder that fills the
// kernel table level by level up to a cap. Each level's kernels live in a
// file of their own, compiled with that level's instruction set; this file
// is compiled for the baseline and runs on every x86 CPU.
#include "convert/kernels.h"

namespace zoduva {

CpuLevel HighestCpuLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) return CpuLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return CpuLevel::Avx2;
    if (__builtin_cpu_supports("sse2")) return CpuLevel::Sse2;
    return CpuLevel::C;
}

void FillVectorKernels(KernelTable& table, CpuLevel capped) {
    if (capped >= CpuLevel::Sse2) FillSse2Kernels(table);
    if (capped >= CpuLevel::Avx2) FillAvx2Kernels(table);
    if (capped >= CpuLevel::Avx512) FillAvx512Kernels(table);
}

}  // namespace zoduva
