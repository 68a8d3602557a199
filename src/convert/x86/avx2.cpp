// The AVX2 kernels: 32 pixels a step, a last 16 at SSE2's width (compiled
// here with AVX2's encoding), the rest by the reference twin.
// This file alone is compiled with the level's instruction set (an object
// library of its own in src/CMakeLists.txt), and everything it instantiates
// lives in its namespace.
#define ZODUVA_X86_LEVEL x86_avx2
#include "convert/x86/row_steps.h"

namespace zoduva {

void FillAvx2Kernels(KernelTable& table) {
    InstallKernels(table, CpuLevel::Avx2, x86_avx2::KernelsOfWidth<x86_avx2::W256>());
}

}  // namespace zoduva
