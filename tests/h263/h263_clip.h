// H.263 clips made at test time by libavcodec's own encoders from a
// synthetic moving scene, and the pictures libavcodec decodes from them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "reference_conversion.h"

namespace zoduva_test {

enum class H263Flavour { Baseline, Plus };

struct ClipRecipe {
    H263Flavour flavour;
    int32_t width;
    int32_t height;
    int32_t frames;
    int32_t motion;  // pixels a frame the foreground moves; 0 = still scene
    int32_t quantiser = 6;  // fixed quantiser of every frame (1 = finest)
    int32_t noise = 0;      // amplitude of a grain that changes every frame
    // One frame every timeBaseNumerator / timeBaseDenominator seconds.
    int32_t timeBaseNumerator = 1;
    int32_t timeBaseDenominator = 25;
    // Encoder options as key=value pairs joined by ':', e.g.
    // "umv=1:flags=+aic+loop" (the H.263+ encoder's own options).
    const char* options = "";
};

// A gradient background, a square moving across it and a static patch:
// enough texture that inter frames code some macroblocks and skip others.
Picture SceneFrame(int32_t width, int32_t height, int32_t index, int32_t motion, int32_t noise = 0);

// The encoded packets of the clip, one per frame, first one intra.
std::vector<std::vector<uint8_t>> EncodeClip(const ClipRecipe& recipe);

// What libavcodec's H.263 decoder gives for each packet, decoding directly;
// nullopt for a packet that gives no picture (or one beyond 352 x 288).
std::vector<std::optional<Picture>> DecodeDirectly(const std::vector<std::vector<uint8_t>>& packets);

}  // namespace zoduva_test
