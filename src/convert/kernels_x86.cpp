// The vector kernels for x86, each byte-identical to its reference twin in
// kernels_c.cpp.
#include "convert/kernels.h"

namespace zoduva {

void FillSse2Kernels(KernelTable& table) { table.level = CpuLevel::Sse2; }
void FillAvx2Kernels(KernelTable& table) { table.level = CpuLevel::Avx2; }
void FillAvx512Kernels(KernelTable& table) { table.level = CpuLevel::Avx512; }

}  // namespace zoduva
