// A global operator new that can be told to fail: the test executable
// replaces the C++ allocation functions, and the codec modules it loads
// (which take operator new from the process) allocate through them too.
#pragma once

#include <cstdint>

namespace zoduva_test {

// From the next allocation on, counts allocations and fails the n-th one
// (n >= 1): operator new throws std::bad_alloc, the nothrow forms return
// null. Every later allocation succeeds again.
void FailAllocation(int64_t n);

// Stops counting; returns how many allocations were made since
// FailAllocation.
int64_t StopFailingAllocations();

}  // namespace zoduva_test
