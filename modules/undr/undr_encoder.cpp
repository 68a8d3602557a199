#include "undr_encoder.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace zoduva_undr {

// One chain of pictures a decoder goes through: the single frames', or one
// layer's of the layered frames.
struct UndrEncoder::Chain {
    PictureBuffer picture;
    uint32_t checksum = 0;
    bool valid = false;
};

namespace {

bool SettingsValid(const EncoderSettings& settings) {
    return settings.keyInterval >= 0 && settings.compressionLevel >= -1 && settings.compressionLevel <= 9;
}

bool QualityValid(int32_t quality) { return quality >= 0 && quality <= kMaxQuality; }

// Whether every sample of the macroblock is within the quantiser's error
// of the reference: then coding it again could only move it by noise.
bool MacroblockClose(const PictureView& picture, const PictureBuffer& reference, int32_t column, int32_t row,
                     int32_t tolerance) {
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        const Region region = MacroblockRegion(plane, picture.width, picture.height, column, row);
        const int32_t stride = PictureBuffer::Stride(plane);
        for (int32_t y = region.y; y < region.y + region.height; ++y) {
            const uint8_t* source = picture.Plane(plane) + static_cast<ptrdiff_t>(y) * picture.Stride(plane);
            const uint8_t* held = reference.Plane(plane) + y * stride;
            for (int32_t x = region.x; x < region.x + region.width; ++x) {
                if (std::abs(source[x] - held[x]) > tolerance) return false;
            }
        }
    }
    return true;
}

bool MapBit(const std::vector<uint8_t>& map, int32_t index) { return ((map[index / 8] >> (index % 8)) & 1) != 0; }

}  // namespace

const char* DescribeStatus(EncodeStatus status) {
    switch (status) {
        case EncodeStatus::Ok: return "ok";
        case EncodeStatus::BadSettings: return "invalid encoder settings";
        case EncodeStatus::BadPicture: return "invalid picture (planes, strides or size beyond 352 x 288)";
        case EncodeStatus::BadQuality: return "quality index outside 0..31";
        case EncodeStatus::BadLayers: return "a layered frame needs 1 to 12 layers";
        case EncodeStatus::TooLarge: return "frame too large (a frame or layer over 32767 bytes, or a layered frame over 65535)";
        case EncodeStatus::CompressionFailed: return "compression failed";
    }
    return "?";
}

UndrEncoder::UndrEncoder(const EncoderSettings& settings) : settings_(settings) {}

UndrEncoder::~UndrEncoder() = default;

const PictureBuffer* UndrEncoder::Reconstruction(int32_t layer) const {
    if (layer < 0 || static_cast<size_t>(layer) >= chains_.size() || !chains_[layer]->valid) return nullptr;
    return &chains_[layer]->picture;
}

bool UndrEncoder::NeedsKey(Mode mode, const PictureView& picture, size_t layers) const {
    if (keyRequested_ || mode != mode_ || layers != layerCount_) return true;
    if (mode == Mode::Layered && !settings_.layeredInter) return true;
    if (settings_.keyInterval > 0 && sinceKey_ >= settings_.keyInterval - 1) return true;
    for (size_t i = 0; i < layers; ++i) {
        const Chain& chain = *chains_[i];
        if (!chain.valid || chain.picture.Width() != picture.width || chain.picture.Height() != picture.height) return true;
    }
    return false;
}

// Builds the frame of one coding of the levels in levels_: the header, the
// reference checksum and map of an inter frame, then the zlib stream of the
// residuals.
EncodeStatus UndrEncoder::Assemble(uint8_t type, int32_t quality, const PictureView& picture, const Chain* reference,
                                   const std::vector<uint8_t>& map, std::vector<uint8_t>& out) {
    const int32_t step = StepOf(quality);
    const int32_t across = MacroblocksAcross(picture.width);
    const int32_t macroblocks = across * MacroblocksDown(picture.height);
    residuals_.clear();
    auto append = [&](int32_t plane, const Region& region, Prediction prediction) {
        const int32_t stride = PictureBuffer::Stride(plane);
        const uint8_t* levels = levels_.Plane(plane);
        const uint8_t* held = reference != nullptr ? reference->picture.Plane(plane) : nullptr;
        for (int32_t y = region.y; y < region.y + region.height; ++y) {
            for (int32_t x = region.x; x < region.x + region.width; ++x) {
                const int32_t predicted = PredictLevel(prediction, levels, stride, region, x, y, held, stride, step);
                residuals_.push_back(static_cast<uint8_t>((levels[y * stride + x] - predicted) & 0xFF));
            }
        }
    };
    if (type == kKeyPlain || type == kKeyPredicted) {
        const Prediction prediction = type == kKeyPlain ? Prediction::None : Prediction::Spatial;
        for (int32_t plane = 0; plane < kPlanes; ++plane) append(plane, PlaneRegion(plane, picture.width, picture.height), prediction);
    } else {
        const Prediction prediction = type == kInterTemporal ? Prediction::Temporal : Prediction::Spatial;
        for (int32_t index = 0; index < macroblocks; ++index) {
            if (type != kKeyMacroblocks && !MapBit(map, index)) continue;
            for (int32_t plane = 0; plane < kPlanes; ++plane) {
                append(plane, MacroblockRegion(plane, picture.width, picture.height, index % across, index / across),
                       prediction);
            }
        }
    }

    uLongf compressedBytes = compressBound(static_cast<uLong>(residuals_.size()));
    compressed_.resize(compressedBytes);
    if (compress2(compressed_.data(), &compressedBytes, residuals_.data(), static_cast<uLong>(residuals_.size()),
                  settings_.compressionLevel) != Z_OK) {
        return EncodeStatus::CompressionFailed;
    }
    out.clear();
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(quality));
    PutLe16(out, static_cast<uint32_t>(picture.width));
    PutLe16(out, static_cast<uint32_t>(picture.height));
    if (IsInterType(type)) {
        PutLe16(out, reference->checksum & 0xFFFF);
        PutLe16(out, reference->checksum >> 16);
        out.insert(out.end(), map.begin(), map.end());
    }
    out.insert(out.end(), compressed_.begin(), compressed_.begin() + static_cast<ptrdiff_t>(compressedBytes));
    return EncodeStatus::Ok;
}

EncodeStatus UndrEncoder::EncodeLayer(const PictureView& picture, int32_t quality, bool key, const Chain& chain,
                                      std::vector<uint8_t>& out, PictureBuffer& reconstruction) {
    const int32_t step = StepOf(quality);
    const int32_t across = MacroblocksAcross(picture.width);
    const int32_t macroblocks = across * MacroblocksDown(picture.height);
    std::vector<uint8_t> map(MapBytesOf(picture.width, picture.height), 0);
    bool anyCoded = key;
    if (!key) {
        for (int32_t index = 0; index < macroblocks; ++index) {
            if (!MacroblockClose(picture, chain.picture, index % across, index / across, MaxErrorOf(quality))) {
                map[index / 8] = static_cast<uint8_t>(map[index / 8] | 1 << (index % 8));
                anyCoded = true;
            }
        }
        if (!anyCoded && settings_.noPictureWhenUnchanged) {
            out = NoPictureFrame();
            reconstruction.CopyFrom(chain.picture.View());
            return EncodeStatus::Ok;
        }
    }

    // The levels, and what the decoder makes of them, of every coded sample:
    // the same whichever coding carries them.
    if (key) {
        reconstruction.SetSize(picture.width, picture.height);
    } else {
        reconstruction.CopyFrom(chain.picture.View());
    }
    for (int32_t index = 0; index < macroblocks; ++index) {
        if (!key && !MapBit(map, index)) continue;
        for (int32_t plane = 0; plane < kPlanes; ++plane) {
            const Region region = MacroblockRegion(plane, picture.width, picture.height, index % across, index / across);
            const int32_t stride = PictureBuffer::Stride(plane);
            for (int32_t y = region.y; y < region.y + region.height; ++y) {
                const uint8_t* source = picture.Plane(plane) + static_cast<ptrdiff_t>(y) * picture.Stride(plane);
                for (int32_t x = region.x; x < region.x + region.width; ++x) {
                    const int32_t level = LevelOf(source[x], step);
                    levels_.Plane(plane)[y * stride + x] = static_cast<uint8_t>(level);
                    reconstruction.Plane(plane)[y * stride + x] = SampleOf(level, step);
                }
            }
        }
    }

    std::vector<uint8_t> types;
    if (key) {
        switch (settings_.keyCoding) {
            case KeyCoding::Smallest: types = {kKeyPredicted, kKeyPlain, kKeyMacroblocks}; break;
            case KeyCoding::Plain: types = {kKeyPlain}; break;
            case KeyCoding::Predicted: types = {kKeyPredicted}; break;
            case KeyCoding::Macroblocks: types = {kKeyMacroblocks}; break;
        }
    } else {
        switch (settings_.interCoding) {
            case InterCoding::Smallest: types = {kInterTemporal, kInterSpatial}; break;
            case InterCoding::Spatial: types = {kInterSpatial}; break;
            case InterCoding::Temporal: types = {kInterTemporal}; break;
        }
    }
    std::vector<uint8_t> candidate;
    out.clear();
    for (uint8_t type : types) {
        const EncodeStatus status = Assemble(type, quality, picture, key ? nullptr : &chain, map, candidate);
        if (status != EncodeStatus::Ok) return status;
        if (out.empty() || candidate.size() < out.size()) std::swap(out, candidate);
    }
    return out.size() > kMaxFrameBytes ? EncodeStatus::TooLarge : EncodeStatus::Ok;
}

void UndrEncoder::Commit(Mode mode, size_t layers, bool key) {
    for (size_t i = 0; i < layers; ++i) {
        Chain& chain = *chains_[i];
        std::swap(chain.picture, *pending_[i]);
        chain.checksum = ChecksumOf(chain.picture.View());
        chain.valid = true;
    }
    // Chains a layered frame no longer carries must not outlive it.
    for (size_t i = layers; i < chains_.size(); ++i) chains_[i]->valid = false;
    mode_ = mode;
    layerCount_ = layers;
    if (key) {
        sinceKey_ = 0;
    } else if (sinceKey_ < INT32_MAX) {
        ++sinceKey_;
    }
    keyRequested_ = false;
    lastWasKey_ = key;
}

EncodeStatus UndrEncoder::Encode(const PictureView& picture, int32_t quality, std::vector<uint8_t>& frame) {
    frame.clear();
    if (!SettingsValid(settings_)) return EncodeStatus::BadSettings;
    if (!picture.IsValid()) return EncodeStatus::BadPicture;
    if (!QualityValid(quality)) return EncodeStatus::BadQuality;
    while (chains_.size() < 1) chains_.push_back(std::make_unique<Chain>());
    while (pending_.size() < 1) pending_.push_back(std::make_unique<PictureBuffer>());
    const bool key = NeedsKey(Mode::Single, picture, 1);
    std::vector<uint8_t> out;
    const EncodeStatus status = EncodeLayer(picture, quality, key, *chains_[0], out, *pending_[0]);
    if (status != EncodeStatus::Ok) return status;
    Commit(Mode::Single, 1, key);
    frame = std::move(out);
    return EncodeStatus::Ok;
}

EncodeStatus UndrEncoder::EncodeLayered(const PictureView& picture, const std::vector<int32_t>& qualities,
                                        std::vector<uint8_t>& frame) {
    frame.clear();
    if (!SettingsValid(settings_)) return EncodeStatus::BadSettings;
    if (!picture.IsValid()) return EncodeStatus::BadPicture;
    if (qualities.empty() || qualities.size() > static_cast<size_t>(kMaxLayers)) return EncodeStatus::BadLayers;
    for (int32_t quality : qualities) {
        if (!QualityValid(quality)) return EncodeStatus::BadQuality;
    }
    const size_t layers = qualities.size();
    while (chains_.size() < layers) chains_.push_back(std::make_unique<Chain>());
    while (pending_.size() < layers) pending_.push_back(std::make_unique<PictureBuffer>());
    const bool key = NeedsKey(Mode::Layered, picture, layers);

    // Count byte N + 2, then per layer a 16-bit length and the layer's bytes.
    std::vector<uint8_t> out{static_cast<uint8_t>(layers + 2)};
    std::vector<uint8_t> payload;
    std::vector<uint8_t> previous;
    for (size_t i = 0; i < layers; ++i) {
        const EncodeStatus status = EncodeLayer(picture, qualities[i], key, *chains_[i], payload, *pending_[i]);
        if (status != EncodeStatus::Ok) return status;
        if (i > 0 && payload == previous) {
            PutLe16(out, 0);
        } else {
            PutLe16(out, static_cast<uint32_t>(payload.size()));
            out.insert(out.end(), payload.begin(), payload.end());
        }
        if (out.size() > kMaxLayeredFrameBytes) return EncodeStatus::TooLarge;
        std::swap(previous, payload);
    }
    Commit(Mode::Layered, layers, key);
    frame = std::move(out);
    return EncodeStatus::Ok;
}

}  // namespace zoduva_undr
