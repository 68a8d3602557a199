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

bool IsKeyFrame(bool isUndara, const uint8_t* frame, int16_t frameBytes) {
    if (isUndara) {
        const uint8_t type = frame[0];
        return type == 0x00 || type == 0x01 || type == 0x11;
    }
    constexpr int16_t kPictureTypeByte = 4;
    constexpr uint8_t kInterPictureBit = 0x02;
    if (frameBytes <= kPictureTypeByte) return false;
    return (frame[kPictureTypeByte] & kInterPictureBit) == 0;
}

}  // namespace zoduva
