// A codec module for tests: returns what the test scripted, shows the
// planes the test filled, and records every call. Built in variants that
// leave out one entry point, to exercise the library's lookups.
#include <cstring>

#include "scripted_control.h"

namespace {

// The single control record the test reaches through Scripted_Control. It persists for as long as
// the module file stays loaded.
ScriptedControl gControl;

// Does nothing unless pointRows is set. Set 0's planes go behind PlaneSetA and set 1's behind
// PlaneSetB, and a null set is skipped.
[[maybe_unused]] void PointRows(CodecContext* context) {
    if (gControl.pointRows == 0) return;
    PlaneSet* sets[2] = {context->PlaneSetA, context->PlaneSetB};
    for (int s = 0; s < 2; ++s) {
        if (sets[s] == nullptr) continue;
        for (int r = 0; r < ZODUVA_Y_ROWS; ++r) {
            // The default nullLumaRow of -1 matches no row. A value of 5 leaves YRows[5] null in
            // both sets.
            sets[s]->YRows[r] = r == gControl.nullLumaRow ? nullptr : gControl.y[s][r];
        }
        for (int r = 0; r < ZODUVA_CHROMA_ROWS; ++r) {
            sets[s]->URows[r] = gControl.u[s][r];
            sets[s]->VRows[r] = gControl.v[s][r];
        }
    }
}

[[maybe_unused]] void RecordCall(int32_t frameNumber, const uint8_t* frame, uint32_t frameBytes, bool throughFrameEx,
                                 const CodecContext* context) {
    // Every call is counted and the context snapshotted, even past the table, but only the first
    // SCRIPTED_MAX_CALLS calls get an entry.
    const int32_t index = gControl.frameCalls++;
    std::memcpy(gControl.contextAtFrame, context, sizeof(CodecContext));
    if (index >= SCRIPTED_MAX_CALLS) return;
    ScriptedCall& call = gControl.calls[index];
    call.frameNumber = frameNumber;
    call.frame = frame;
    call.frameData = context->FrameData;
    call.dataSize = context->DataSize;
    call.level = context->Level;
    call.waitForKey = context->WaitForKey;
    call.pendingPicture = context->PendingPicture;
    call.zoom = context->Zoom;
    call.callCount = context->CallCount;
    call.width = context->Width;
    call.height = context->Height;
    call.frameBytes = frameBytes;
    call.throughFrameEx = throughFrameEx ? 1 : 0;
    // Cleared first so that a command, with no bytes, records zeros here.
    call.lastByte = 0;
    std::memset(call.prefix, 0, sizeof call.prefix);
    if (frame != nullptr && frameBytes > 0) {
        // At most 16 bytes are copied, so a 5-byte frame leaves 5 bytes and 11 zeros in prefix.
        const uint32_t n = frameBytes < SCRIPTED_FRAME_PREFIX ? frameBytes : SCRIPTED_FRAME_PREFIX;
        std::memcpy(call.prefix, frame, n);
        // Touching the last byte shows (under AddressSanitizer) that the
        // length handed over is really there.
        call.lastByte = frame[frameBytes - 1];
    }
}

[[maybe_unused]] int16_t NextResult() {
    // RecordCall has already counted this call, so the first call reads results[0]. NextResult
    // must therefore run after RecordCall.
    const int32_t index = gControl.frameCalls - 1;
    // Once the scripted list or the array is used up, defaultResult applies, which is 0 after a
    // reset.
    return index < gControl.resultCount && index < SCRIPTED_MAX_RESULTS ? gControl.results[index]
                                                                         : gControl.defaultResult;
}

}  // namespace

extern "C" {

ZODUVA_EXPORT ScriptedControl* Scripted_Control(void) { return &gControl; }

// Everything is zeroed first, then rows are pointed, no luma row is left null, and every plane is
// filled with 128.
ZODUVA_EXPORT void Scripted_Reset(void) {
    std::memset(&gControl, 0, sizeof gControl);
    gControl.pointRows = 1;
    gControl.nullLumaRow = -1;
    std::memset(gControl.y, 128, sizeof gControl.y);
    std::memset(gControl.u, 128, sizeof gControl.u);
    std::memset(gControl.v, 128, sizeof gControl.v);
}

#ifndef SCRIPTED_WITHOUT_INIT
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Init(CodecContext* context) {
    ++gControl.initCalls;
    std::memcpy(gControl.contextAtInit, context, sizeof(CodecContext));
    PointRows(context);
    return gControl.initStatus;
}
#endif

[[maybe_unused]] int16_t AnswerFrame(int32_t frameNumber, const uint8_t* frame, uint32_t frameBytes, bool throughFrameEx,
                                     CodecContext* context) {
    // The call is recorded before the Width and Height overrides and the row pointing, so the
    // record shows the context as it arrived.
    RecordCall(frameNumber, frame, frameBytes, throughFrameEx, context);
    const int16_t result = NextResult();
    if (gControl.reportWidth != 0) context->Width = gControl.reportWidth;
    if (gControl.reportHeight != 0) context->Height = gControl.reportHeight;
    PointRows(context);
    if (gControl.changeMapBytes > 0) {
        // Copies changeMapBytes of the scripted map. With 0, the library's map is left as it was.
        std::memcpy(context->ChangeMap, gControl.changeMap, static_cast<size_t>(gControl.changeMapBytes));
    }
    return result;
}

#ifndef SCRIPTED_WITHOUT_FRAME
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Frame(int32_t frameNumber, const uint8_t* frame, CodecContext* context) {
    // DEC_Frame has no length argument, so DataSize counts the bytes when it is positive and a
    // frame is given; otherwise the call counts as a command with 0 bytes.
    const uint32_t bytes = frame != nullptr && context->DataSize > 0 ? static_cast<uint32_t>(context->DataSize) : 0;
    return AnswerFrame(frameNumber, frame, bytes, false, context);
}
#endif

#ifdef SCRIPTED_WITH_FRAME_EX
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_FrameEx(int32_t frameNumber, const uint8_t* frame, uint32_t frameBytes,
                                              CodecContext* context) {
    return AnswerFrame(frameNumber, frame, frameBytes, true, context);
}
#endif

#ifndef SCRIPTED_WITHOUT_FINISH
ZODUVA_EXPORT int16_t ZODUVA_CALL DEC_Finish(void) {
    // Only counts the call; the rows and record stay as they were.
    ++gControl.finishCalls;
    return 0;
}
#endif

}  // extern "C"

namespace {
// A freshly loaded module starts from the same defaults a reset gives.
const bool gResetAtLoad = (Scripted_Reset(), true);
}  // namespace
