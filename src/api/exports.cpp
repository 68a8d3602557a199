// The C boundary: the library's exports. Nothing thrown inside may cross
// into a C host, so each export catches everything and reports
// kStatusFailed.
#include "api/decoder_state.h"
#include "zoduva/zoduva32.h"
#include "zoduva_constants.h"

// 32-bit Windows hosts may call with a stack aligned to 4 bytes only, while
// GCC assumes 16 there: the exports realign it on entry, so that the vector
// code beneath them (whose spills GCC aligns relative to it) never faults.
#if defined(_WIN32) && defined(__i386__)
#define ZODUVA_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define ZODUVA_REALIGN_STACK
#endif

extern "C" {

ZODUVA_API ZODUVA_REALIGN_STACK int16_t ZODUVA_CALL DecFrame(BitmapInfoHeader* source, BitmapInfoHeader* target,
                                        const uint8_t* frame, uint8_t* pixels) {
    if (source == nullptr || target == nullptr) return zoduva::kStatusFailed;
    try {
        return zoduva::DecodeFrame(source, target, frame, pixels);
    } catch (...) {
        return zoduva::kStatusFailed;
    }
}

ZODUVA_API ZODUVA_REALIGN_STACK int16_t ZODUVA_CALL CloseFrameDecoder(void) {
    try {
        return zoduva::CloseStream();
    } catch (...) {
        return zoduva::kStatusFailed;
    }
}

ZODUVA_API ZODUVA_REALIGN_STACK int16_t ZODUVA_CALL DecGetPalette(RgbQuad* destination, uint32_t count) {
    try {
        return zoduva::GetPalette(destination, count);
    } catch (...) {
        return zoduva::kStatusFailed;
    }
}

}  // extern "C"
