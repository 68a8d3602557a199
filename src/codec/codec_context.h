// The one CodecContext of the library and the per-stream blocks it points
// to (two PlaneSets with their row tables, and the ChangeMap).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zoduva/codec_module.h"

namespace zoduva {

extern CodecContext gCodecContext;

// Takes the blocks of a stream, zero-filled, in this order: PlaneSetA and
// its Y, U, V tables, PlaneSetB and its tables, then the ChangeMap of
// macroblockCount bytes, and points the record at them. On any failure
// releases what it took and returns false. Blocks still held from an
// earlier stream are released first.
bool AllocateStreamBlocks(int32_t macroblockCount);

// Releases the blocks, if held: PlaneSetA's V, U and Y tables and the set,
// the same for PlaneSetB, then the ChangeMap. The record's pointer fields
// keep their values (nothing reads them before the next open).
void ReleaseStreamBlocks();

bool StreamBlocksHeld();

// Test seam: the allocator for stream blocks (calloc semantics). Null
// restores calloc.
using BlockAllocator = void* (*)(size_t count, size_t size);
void SetBlockAllocatorForTesting(BlockAllocator allocator);

}  // namespace zoduva
