// The AVX-512 kernels (BW and VBMI): 64 pixels a step, the last step of a
// run under load and store masks; at RGB555/565 a last 16 groups or fewer
// at AVX2's width instead.
// This file alone is compiled with the level's instruction set (an object
// library of its own in src/CMakeLists.txt), and everything it instantiates
// lives in its namespace.
#define ZODUVA_X86_LEVEL x86_avx512
#include "convert/x86/row_steps.h"

namespace zoduva {

void FillAvx512Kernels(KernelTable& table) {
    InstallKernels(table, CpuLevel::Avx512, x86_avx512::KernelsOfWidth<x86_avx512::W512>());
}

}  // namespace zoduva
