#include "undr_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Whether two pictures have one size and the same samples inside it.
bool SamePicture(const PictureBuffer& a, const PictureBuffer& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        const Region region = PlaneRegion(plane, a.Width(), a.Height());
        const int32_t stride = PictureBuffer::Stride(plane);
        for (int32_t y = 0; y < region.height; ++y) {
            if (std::memcmp(a.Plane(plane) + y * stride, b.Plane(plane) + y * stride, static_cast<size_t>(region.width)) != 0) {
                return false;
            }
        }
    }
    return true;
}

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
// residuals. TooLarge, as soon as it shows, for a frame over budget bytes.
EncodeStatus UndrEncoder::Assemble(uint8_t type, int32_t quality, const PictureView& picture, const Chain* reference,
                                   const std::vector<uint8_t>& map, size_t budget, std::vector<uint8_t>& out) {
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

    // compress2()'s stream, into a buffer of the budget: deflate stops when
    // it fills, so a coding that cannot fit costs only what it takes to see
    // that.
    const size_t header = IsInterType(type) ? kInterHeaderBytes + map.size() : kKeyHeaderBytes;
    if (header >= budget) return EncodeStatus::TooLarge;
    compressed_.resize(std::min<size_t>(budget - header, compressBound(static_cast<uLong>(residuals_.size()))));
    z_stream stream{};
    if (deflateInit(&stream, settings_.compressionLevel) != Z_OK) return EncodeStatus::CompressionFailed;
    stream.next_in = residuals_.data();
    stream.avail_in = static_cast<uInt>(residuals_.size());
    stream.next_out = compressed_.data();
    stream.avail_out = static_cast<uInt>(compressed_.size());
    const int deflated = deflate(&stream, Z_FINISH);
    const size_t compressedBytes = stream.total_out;
    deflateEnd(&stream);
    if (deflated != Z_STREAM_END) {
        return deflated == Z_OK || deflated == Z_BUF_ERROR ? EncodeStatus::TooLarge : EncodeStatus::CompressionFailed;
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
    // The smallest coding within kMaxFrameBytes (the first of equals): each
    // later one only has to beat the best so far.
    std::vector<uint8_t> candidate;
    out.clear();
    size_t budget = kMaxFrameBytes;
    for (uint8_t type : types) {
        const EncodeStatus status = Assemble(type, quality, picture, key ? nullptr : &chain, map, budget, candidate);
        if (status == EncodeStatus::TooLarge) continue;
        if (status != EncodeStatus::Ok) return status;
        std::swap(out, candidate);
        budget = out.size() - 1;
    }
    return out.empty() ? EncodeStatus::TooLarge : EncodeStatus::Ok;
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
    return EncodeFrame(Mode::Single, picture, {quality}, frame);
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
    return EncodeFrame(Mode::Layered, picture, qualities, frame);
}

EncodeStatus UndrEncoder::EncodeFrame(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities,
                                      std::vector<uint8_t>& frame) {
    const size_t layers = qualities.size();
    while (chains_.size() < layers) chains_.push_back(std::make_unique<Chain>());
    while (pending_.size() < layers) pending_.push_back(std::make_unique<PictureBuffer>());
    bool key = NeedsKey(mode, picture, layers);
    std::vector<uint8_t> out;
    EncodeStatus status = Fit(mode, picture, qualities, key, out);
    // An inter frame that fits at no quality may still fit as a key frame:
    // it codes no map and predicts whole planes, and the layers of a layered
    // key frame that end at one quality are equal, so sent once (as inter
    // frames their pictures may have gone apart).
    if (status == EncodeStatus::TooLarge && settings_.coarsenToFit && !key) {
        key = true;
        status = Fit(mode, picture, qualities, key, out);
    }
    if (status != EncodeStatus::Ok) return status;
    lastQualities_ = codedAt_;
    Commit(mode, layers, key);
    frame = std::move(out);
    return EncodeStatus::Ok;
}

// Layer `layer` of the frame being fitted at quality, into payloads_,
// pending_ and codedAt_ (nothing to do when it is coded at that quality
// already; a copy of the layer before when that one starts from the same
// picture and is coded at that quality). An empty payload: over
// kMaxFrameBytes.
EncodeStatus UndrEncoder::CodeLayer(size_t layer, int32_t quality, const PictureView& picture, bool key,
                                    const std::vector<bool>& sameStart) {
    if (codedAt_[layer] == quality) return EncodeStatus::Ok;
    if (layer > 0 && sameStart[layer] && codedAt_[layer - 1] == quality) {
        payloads_[layer] = payloads_[layer - 1];
        pending_[layer]->CopyFrom(pending_[layer - 1]->View());
    } else {
        const EncodeStatus status = EncodeLayer(picture, quality, key, *chains_[layer], payloads_[layer], *pending_[layer]);
        if (status == EncodeStatus::TooLarge) {
            payloads_[layer].clear();
        } else if (status != EncodeStatus::Ok) {
            return status;
        }
    }
    codedAt_[layer] = quality;
    return EncodeStatus::Ok;
}

// Codes layer i at the larger of qualities[i] and a floor that starts at 0
// and, with coarsenToFit, rises while the frame is over the format's
// limits: a layer over kMaxFrameBytes lifts the floor one step above that
// layer's quality (coarsening it and every finer layer), a layer directory
// over kMaxLayeredFrameBytes one step above the finest layer's. The result
// is that of trying every floor in turn; two shortcuts only skip floors
// that cannot fit: the layers at their own quality (at or above the floor)
// are coded first, and while they alone overflow the directory, no floor up
// to the finest of them can help. out gets a single frame's bytes or the
// layer directory; pending_ and codedAt_ what each layer was coded into and
// at.
EncodeStatus UndrEncoder::Fit(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities, bool key,
                              std::vector<uint8_t>& out) {
    const size_t layers = qualities.size();
    if (payloads_.size() < layers) payloads_.resize(layers);
    codedAt_.assign(layers, -1);
    // A layer that starts from the same picture as the layer before it
    // (always, for key frames) gives the same bytes at the same quality.
    std::vector<bool> sameStart(layers, key);
    for (size_t i = 1; i < layers && !key; ++i) sameStart[i] = SamePicture(chains_[i - 1]->picture, chains_[i]->picture);
    // What a layer adds to the directory: its length, and its bytes unless
    // they equal the layer before it.
    auto cost = [&](size_t i) {
        return 2 + (i > 0 && payloads_[i] == payloads_[i - 1] ? 0 : payloads_[i].size());
    };
    // The next floor, or false when there is none (or no coarsening).
    int32_t floor = 0;
    auto lift = [&](int32_t above) {
        if (!settings_.coarsenToFit || above >= kMaxQuality) return false;
        floor = above + 1;
        return true;
    };

    for (;;) {
        bool lifted = false;
        for (size_t i = 0; i < layers && !lifted; ++i) {
            if (qualities[i] < floor) continue;
            const EncodeStatus status = CodeLayer(i, qualities[i], picture, key, sameStart);
            if (status != EncodeStatus::Ok) return status;
            if (payloads_[i].empty()) {
                if (!lift(qualities[i])) return EncodeStatus::TooLarge;
                lifted = true;
            }
        }
        if (lifted) continue;
        if (mode == Mode::Layered) {
            size_t bound = 1;  // the count byte
            int32_t finestKept = kMaxQuality;
            for (size_t i = 0; i < layers; ++i) {
                const bool kept = qualities[i] >= floor;
                if (kept) finestKept = std::min(finestKept, qualities[i]);
                bound += kept && (i == 0 || qualities[i - 1] >= floor) ? cost(i) : 2;
            }
            if (bound > kMaxLayeredFrameBytes) {
                if (!lift(finestKept)) return EncodeStatus::TooLarge;
                continue;
            }
        }
        for (size_t i = 0; i < layers && !lifted; ++i) {
            if (qualities[i] >= floor) continue;
            const EncodeStatus status = CodeLayer(i, floor, picture, key, sameStart);
            if (status != EncodeStatus::Ok) return status;
            if (payloads_[i].empty()) {
                if (!lift(floor)) return EncodeStatus::TooLarge;
                lifted = true;
            }
        }
        if (lifted) continue;
        if (mode == Mode::Layered) {
            size_t total = 1;
            for (size_t i = 0; i < layers; ++i) total += cost(i);
            if (total > kMaxLayeredFrameBytes) {
                if (!lift(*std::min_element(codedAt_.begin(), codedAt_.end()))) return EncodeStatus::TooLarge;
                continue;
            }
        }
        break;
    }

    if (mode == Mode::Single) {
        out = payloads_[0];
        return EncodeStatus::Ok;
    }
    // Count byte N + 2, then per layer a 16-bit length and the layer's
    // bytes, or a zero length for a layer equal to the one before.
    out.assign(1, static_cast<uint8_t>(layers + 2));
    for (size_t i = 0; i < layers; ++i) {
        if (i > 0 && payloads_[i] == payloads_[i - 1]) {
            PutLe16(out, 0);
        } else {
            PutLe16(out, static_cast<uint32_t>(payloads_[i].size()));
            out.insert(out.end(), payloads_[i].begin(), payloads_[i].end());
        }
    }
    return EncodeStatus::Ok;
}

}  // namespace zoduva_undr
