// The SSE2 kernels: 16 pixels a step, the end of a run by the reference
// twin. SSE2 is the x86-64 baseline; 32-bit builds choose it at run time.
// This file alone is compiled with the level's instruction set (an object
// library of its own in src/CMakeLists.txt), and everything it instantiates
// lives in its namespace.
#define ZODUVA_X86_LEVEL x86_sse2
#include "convert/x86/row_steps.h"

namespace zoduva {

void FillSse2Kernels(KernelTable& table) {
    InstallKernels(table, CpuLevel::Sse2, x86_sse2::KernelsOfWidth<x86_sse2::W128>());
}

}  // namespace zoduva
