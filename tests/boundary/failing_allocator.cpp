/*
 * Replaces every global operator new and delete form with versions built on malloc and free, so
 * that one chosen allocation can be made to fail. FailAllocation clears the count and arms
 * counting. Each later allocation raises gCount, and the one that equals gFailAt gets null; the
 * throwing forms turn that null into std::bad_alloc. StopFailingAllocations disarms counting and
 * returns the count. A result below n means nothing failed.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace zoduva_test {
namespace {

// One thread allocates while a sweep runs; the counters need no atomics.
bool gCounting = false;
int64_t gFailAt = 0;
int64_t gCount = 0;

void* Allocate(std::size_t bytes) noexcept {
    // Only the allocation whose count equals gFailAt fails. With n = 3, calls 1 and 2 succeed,
    // call 3 gets null, and from call 4 on the count is past gFailAt, so they succeed.
    if (gCounting && ++gCount == gFailAt) return nullptr;
    // malloc(0) may return null, which would look like a failure, so a zero-byte request asks for
    // one byte.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* AllocateOrThrow(std::size_t bytes) {
    void* block = Allocate(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void FailAllocation(int64_t n) {
    gCount = 0;
    gFailAt = n;
    gCounting = true;
}

int64_t StopFailingAllocations() {
    gCounting = false;
    return gCount;
}

}  // namespace zoduva_test

void* operator new(std::size_t bytes) { return zoduva_test::AllocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return zoduva_test::AllocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return zoduva_test::Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return zoduva_test::Allocate(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
