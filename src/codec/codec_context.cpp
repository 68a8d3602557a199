#include "codec/codec_context.h"

#include <cstdlib>

namespace zoduva {

CodecContext gCodecContext{};

namespace {

// The record is a binary interface with every codec module: on 32-bit
// targets these are the offsets modules were built against. A 64-bit build
// keeps the same declaration with natural alignment; its offsets are pinned
// too so that the declaration never drifts unnoticed.
#define ZODUVA_CHECK_OFFSET(field, offset32, offset64)                              \
    static_assert(offsetof(CodecContext, field) ==                                  \
                      (sizeof(void*) == 4 ? std::size_t{offset32} : std::size_t{offset64}), \
                  "CodecContext." #field " moved")

ZODUVA_CHECK_OFFSET(Width, 0x00, 0);
ZODUVA_CHECK_OFFSET(Height, 0x02, 2);
ZODUVA_CHECK_OFFSET(Reserved1, 0x04, 4);
ZODUVA_CHECK_OFFSET(Reserved2, 0x06, 6);
ZODUVA_CHECK_OFFSET(DataSize, 0x08, 8);
ZODUVA_CHECK_OFFSET(Gap0, 0x0a, 10);
ZODUVA_CHECK_OFFSET(PlaneSetA, 0x0c, 16);
ZODUVA_CHECK_OFFSET(PlaneSetB, 0x10, 24);
ZODUVA_CHECK_OFFSET(ChangeMap, 0x14, 32);
ZODUVA_CHECK_OFFSET(UndaraFourcc, 0x18, 40);
ZODUVA_CHECK_OFFSET(Zoom, 0x1c, 44);
ZODUVA_CHECK_OFFSET(FrameData, 0x20, 48);
ZODUVA_CHECK_OFFSET(H263Fourcc, 0x24, 56);
ZODUVA_CHECK_OFFSET(WaitForKey, 0x28, 60);
ZODUVA_CHECK_OFFSET(LastEntryLength, 0x2c, 64);
ZODUVA_CHECK_OFFSET(Gap1, 0x2e, 66);
ZODUVA_CHECK_OFFSET(IsUndara, 0x30, 68);
ZODUVA_CHECK_OFFSET(Reserved3, 0x34, 72);
ZODUVA_CHECK_OFFSET(LayerCount, 0x38, 76);
ZODUVA_CHECK_OFFSET(LayerSizes, 0x3a, 78);
ZODUVA_CHECK_OFFSET(LayerOffsets, 0x52, 102);
ZODUVA_CHECK_OFFSET(LayerTypes, 0x6a, 126);
ZODUVA_CHECK_OFFSET(LayerQuality, 0x76, 138);
ZODUVA_CHECK_OFFSET(Gap2, 0x82, 150);
ZODUVA_CHECK_OFFSET(CallCount, 0x84, 152);
ZODUVA_CHECK_OFFSET(SignatureColour, 0x88, 156);
ZODUVA_CHECK_OFFSET(Gap3, 0x8b, 159);
ZODUVA_CHECK_OFFSET(PendingPicture, 0x8c, 160);
ZODUVA_CHECK_OFFSET(Level, 0x90, 164);
static_assert(sizeof(CodecContext) == (sizeof(void*) == 4 ? 0x94u : 168u), "CodecContext size");
static_assert(sizeof(PlaneSet) == 3 * sizeof(void*), "PlaneSet is three pointers");

#undef ZODUVA_CHECK_OFFSET

BlockAllocator gAllocate = &std::calloc;
bool gBlocksHeld = false;

// A stream that could not be closed (its module exports no DEC_Finish)
// still holds its blocks when the library is unloaded; they go with it.
struct ReleaseAtUnload {
    ReleaseAtUnload() = default;
    ReleaseAtUnload(const ReleaseAtUnload&) = delete;
    ReleaseAtUnload& operator=(const ReleaseAtUnload&) = delete;
    ~ReleaseAtUnload() { ReleaseStreamBlocks(); }
} gReleaseAtUnload;

void ReleasePlaneSet(PlaneSet* set) {
    if (set == nullptr) return;
    std::free(set->VRows);
    std::free(set->URows);
    std::free(set->YRows);
    std::free(set);
}

PlaneSet* AllocatePlaneSet() {
    auto* set = static_cast<PlaneSet*>(gAllocate(1, sizeof(PlaneSet)));
    if (set == nullptr) return nullptr;
    set->YRows = static_cast<uint8_t**>(gAllocate(ZODUVA_Y_ROWS, sizeof(uint8_t*)));
    set->URows = set->YRows ? static_cast<uint8_t**>(gAllocate(ZODUVA_CHROMA_ROWS, sizeof(uint8_t*))) : nullptr;
    set->VRows = set->URows ? static_cast<uint8_t**>(gAllocate(ZODUVA_CHROMA_ROWS, sizeof(uint8_t*))) : nullptr;
    if (set->VRows == nullptr) {
        ReleasePlaneSet(set);
        return nullptr;
    }
    return set;
}

}  // namespace

bool AllocateStreamBlocks(int32_t macroblockCount) {
    ReleaseStreamBlocks();
    PlaneSet* a = AllocatePlaneSet();
    PlaneSet* b = a ? AllocatePlaneSet() : nullptr;
    // One byte at least, so that a picture without whole macroblocks still
    // has a map to point at.
    const size_t mapBytes = macroblockCount > 0 ? static_cast<size_t>(macroblockCount) : 1;
    auto* map = b ? static_cast<uint8_t*>(gAllocate(mapBytes, 1)) : nullptr;
    if (map == nullptr) {
        ReleasePlaneSet(b);
        ReleasePlaneSet(a);
        return false;
    }
    gCodecContext.PlaneSetA = a;
    gCodecContext.PlaneSetB = b;
    gCodecContext.ChangeMap = map;
    gBlocksHeld = true;
    return true;
}

void ReleaseStreamBlocks() {
    if (!gBlocksHeld) return;
    ReleasePlaneSet(gCodecContext.PlaneSetA);
    ReleasePlaneSet(gCodecContext.PlaneSetB);
    std::free(gCodecContext.ChangeMap);
    gBlocksHeld = false;
}

bool StreamBlocksHeld() { return gBlocksHeld; }

void SetBlockAllocatorForTesting(BlockAllocator allocator) {
    gAllocate = allocator != nullptr ? allocator : &std::calloc;
}

}  // namespace zoduva
