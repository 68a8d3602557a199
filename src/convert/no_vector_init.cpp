// Processors without vector kernels of ours convert with the reference
// twins alone.
#include "convert/kernels.h"

namespace zoduva {

CpuLevel HighestCpuLevel() { return CpuLevel::C; }

void FillVectorKernels(KernelTable&, CpuLevel) {}

}  // namespace zoduva
