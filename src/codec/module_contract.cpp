#include "codec/module_contract.h"

namespace zoduva {

ModuleHandle LoadCodecModuleOrReport(CodecKind kind) {
    ModuleHandle module = LoadCodecModule(kind);
    if (module == nullptr) {
        ShowModuleLoadFailure("Decoder error", kind == CodecKind::Undara
                                                   ? "Cannot load Undara decoder module"
                                                   : "Cannot load H.263 decoder module");
    }
    return module;
}

DecInitFunction FindDecInit(ModuleHandle module) {
    return reinterpret_cast<DecInitFunction>(FindModuleEntryPoint(module, "DEC_Init"));
}

DecFrameFunction FindDecFrame(ModuleHandle module) {
    return reinterpret_cast<DecFrameFunction>(FindModuleEntryPoint(module, "DEC_Frame"));
}

DecFinishFunction FindDecFinish(ModuleHandle module) {
    return reinterpret_cast<DecFinishFunction>(FindModuleEntryPoint(module, "DEC_Finish"));
}

DecFrameExFunction FindDecFrameEx(ModuleHandle module) {
    return reinterpret_cast<DecFrameExFunction>(FindModuleEntryPoint(module, "DEC_FrameEx"));
}

namespace {

// The H.263 picture header, counted in bits from the frame's first byte:
// a 22-bit start code and an 8-bit temporal reference, then the type field.
// Its bits 6 to 8 are the source format; format 7 announces the extended
// type, whose update flag (3 bits) says whether the optional part (18 bits)
// follows before the mandatory part, which starts with the picture type.
constexpr uint32_t kSourceFormatBit = 35;
constexpr uint32_t kSourceFormatBits = 3;
constexpr uint32_t kExtendedTypeFormat = 7;
constexpr uint32_t kBaselineCodingTypeBit = 38;  // bit 0x02 of byte 4
constexpr uint32_t kUpdateFlagBit = 38;
constexpr uint32_t kUpdateFlagBits = 3;
constexpr uint32_t kOptionalPartBits = 18;
constexpr uint32_t kPictureTypeBits = 3;
constexpr uint32_t kIntraPictureType = 0;

// Reads count bits (most significant first) starting at bit position; false
// when the frame ends before them.
bool ReadBits(const uint8_t* frame, uint32_t frameBytes, uint32_t position, uint32_t count, uint32_t& value) {
    if (position + count > 8u * static_cast<uint64_t>(frameBytes)) return false;
    value = 0;
    for (uint32_t i = position; i < position + count; ++i) {
        value = value << 1 | ((frame[i / 8] >> (7 - i % 8)) & 1u);
    }
    return true;
}

bool IsH263KeyFrame(const uint8_t* frame, uint32_t frameBytes) {
    uint32_t format = 0;
    if (!ReadBits(frame, frameBytes, kSourceFormatBit, kSourceFormatBits, format)) return false;
    uint32_t field = 0;
    if (format != kExtendedTypeFormat) {
        return ReadBits(frame, frameBytes, kBaselineCodingTypeBit, 1, field) && field == 0;
    }
    uint32_t update = 0;
    if (!ReadBits(frame, frameBytes, kUpdateFlagBit, kUpdateFlagBits, update) || update > 1) return false;
    const uint32_t pictureTypeBit = kUpdateFlagBit + kUpdateFlagBits + (update == 1 ? kOptionalPartBits : 0);
    return ReadBits(frame, frameBytes, pictureTypeBit, kPictureTypeBits, field) && field == kIntraPictureType;
}

}  // namespace

bool IsKeyFrame(bool isUndara, const uint8_t* frame, uint32_t frameBytes) {
    if (isUndara) {
        const uint8_t type = frame[0];
        return type == 0x00 || type == 0x01 || type == 0x11;
    }
    return IsH263KeyFrame(frame, frameBytes);
}

}  // namespace zoduva
