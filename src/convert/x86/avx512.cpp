// The AVX-512 kernels (BW and VBMI): 64 pixels a step, the last step of a
// run under load and store masks (measured as cheap as ending at AVX2's
// width, or cheaper, even for a lone macroblock).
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
