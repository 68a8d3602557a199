#include "undr_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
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

// One layer of the frame being fitted, coded at one quality: the frame the
// run-length pass made (empty when it is over kMaxFrameBytes), and for one
// that does not fit, the quality it would need by a rough guess.
struct UndrEncoder::Attempt {
    bool done = false;
    bool finished = false;  // the second pass has run
    std::vector<uint8_t> bytes;
    uint8_t type = 0;
    int32_t suggested = -1;
};

// One zlib stream set up once and reset for every compression: setting one
// up costs more than a small frame's compression.
class UndrEncoder::Deflater {
public:
    Deflater(int level, int strategy) { ready_ = deflateInit2(&stream_, level, Z_DEFLATED, 15, 8, strategy) == Z_OK; }
    ~Deflater() {
        if (ready_) deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Z_STREAM_END with the whole stream in out[0, written); Z_OK or
    // Z_BUF_ERROR when it does not fit capacity, after consumed input bytes.
    int Compress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity, size_t& written, size_t& consumed) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return Z_STREAM_ERROR;
        stream_.next_in = in;
        stream_.avail_in = static_cast<uInt>(size);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(capacity);
        const int status = deflate(&stream_, Z_FINISH);
        written = stream_.total_out;
        consumed = stream_.total_in;
        return status;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

namespace {

bool SettingsValid(const EncoderSettings& settings) {
    return settings.keyInterval >= 0 && settings.compressionLevel >= -1 && settings.compressionLevel <= 9;
}

bool QualityValid(int32_t quality) { return quality >= 0 && quality <= kMaxQuality; }

// LevelOf and SampleOf of every sample at one step, as tables: a division
// per sample is most of what quantising a picture costs.
struct QuantiserTable {
    explicit QuantiserTable(int32_t quantiserStep) : step(quantiserStep) {
        for (int32_t sample = 0; sample < 256; ++sample) {
            level[sample] = static_cast<uint8_t>(LevelOf(sample, step));
            back[sample] = SampleOf(level[sample], step);
        }
    }
    int32_t step;
    uint8_t level[256];
    uint8_t back[256];  // the sample a decoder makes of the level
};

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
            int32_t largest = 0;
            for (int32_t x = region.x; x < region.x + region.width; ++x) largest = std::max(largest, std::abs(source[x] - held[x]));
            if (largest > tolerance) return false;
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

// The sum of squared differences between a picture and the source, over
// all three planes: what PSNR is computed from.
uint64_t SquaredError(const PictureBuffer& picture, const PictureView& source) {
    uint64_t sum = 0;
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        const int32_t stride = PictureBuffer::Stride(plane);
        for (int32_t y = 0; y < source.PlaneHeight(plane); ++y) {
            const uint8_t* a = picture.Plane(plane) + y * stride;
            const uint8_t* b = source.Plane(plane) + static_cast<ptrdiff_t>(y) * source.Stride(plane);
            uint32_t row = 0;
            for (int32_t x = 0; x < source.PlaneWidth(plane); ++x) {
                const int32_t d = a[x] - b[x];
                row += static_cast<uint32_t>(d * d);
            }
            sum += row;
        }
    }
    return sum;
}

// Every coded sample of the picture (all of a key frame, the mapped
// macroblocks of an inter frame) through a table into the same place of
// the buffer: the quantiser's levels, or what a decoder holds.
void MapCodedSamples(const PictureView& picture, bool key, const std::vector<uint8_t>& map, const uint8_t* table,
                     PictureBuffer& into) {
    const int32_t across = MacroblocksAcross(picture.width);
    const int32_t macroblocks = across * MacroblocksDown(picture.height);
    auto mapRegion = [&](int32_t plane, const Region& region) {
        const int32_t stride = PictureBuffer::Stride(plane);
        for (int32_t y = region.y; y < region.y + region.height; ++y) {
            const uint8_t* source = picture.Plane(plane) + static_cast<ptrdiff_t>(y) * picture.Stride(plane);
            uint8_t* to = into.Plane(plane) + y * stride;
            for (int32_t x = region.x; x < region.x + region.width; ++x) to[x] = table[source[x]];
        }
    };
    for (int32_t plane = 0; plane < kPlanes; ++plane) {
        if (key) {
            mapRegion(plane, PlaneRegion(plane, picture.width, picture.height));
            continue;
        }
        for (int32_t index = 0; index < macroblocks; ++index) {
            if (MapBit(map, index)) mapRegion(plane, MacroblockRegion(plane, picture.width, picture.height, index % across, index / across));
        }
    }
}

}  // namespace

std::vector<int32_t> LayerQualities(int32_t quality, int32_t layers) {
    std::vector<int32_t> qualities;
    for (int32_t i = layers - 1; i >= 0; --i) qualities.push_back(std::min(kMaxQuality, quality + 3 * i));
    return qualities;
}

void RegionResiduals(Prediction prediction, const uint8_t* levels, int32_t levelStride, const Region& region,
                     const uint8_t* reference, int32_t referenceStride, int32_t step, uint8_t* out) {
    const int32_t width = region.width;
    const uint8_t* row = levels + static_cast<ptrdiff_t>(region.y) * levelStride + region.x;
    if (prediction == Prediction::None) {
        for (int32_t y = 0; y < region.height; ++y, row += levelStride, out += width) std::memcpy(out, row, static_cast<size_t>(width));
        return;
    }
    if (prediction == Prediction::Temporal) {
        // Called for every macroblock of a frame at one step: the table is
        // kept for the next call.
        thread_local QuantiserTable table(1);
        if (table.step != step) table = QuantiserTable(step);
        const uint8_t* held = reference + static_cast<ptrdiff_t>(region.y) * referenceStride + region.x;
        for (int32_t y = 0; y < region.height; ++y, row += levelStride, held += referenceStride, out += width) {
            for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(row[x] - table.level[held[x]]);
        }
        return;
    }
    // Spatial: the first row from the left, the first column from above,
    // the rest by the median edge predictor, which is the median of a, b
    // and a + b - c.
    out[0] = row[0];
    for (int32_t x = 1; x < width; ++x) out[x] = static_cast<uint8_t>(row[x] - row[x - 1]);
    for (int32_t y = 1; y < region.height; ++y) {
        const uint8_t* above = row;
        row += levelStride;
        out += width;
        out[0] = static_cast<uint8_t>(row[0] - above[0]);
        for (int32_t x = 1; x < width; ++x) {
            const int32_t a = row[x - 1], b = above[x], c = above[x - 1];
            const int32_t low = std::min(a, b), high = std::max(a, b);
            out[x] = static_cast<uint8_t>(row[x] - std::clamp(a + b - c, low, high));
        }
    }
}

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

// The macroblocks an inter frame at quality codes into map_ (those with a
// sample beyond the quantiser's error of what the decoder holds).
void UndrEncoder::MapOf(const PictureView& picture, int32_t quality, const Chain& chain, std::vector<uint8_t>& map,
                        bool& anyCoded) const {
    const int32_t across = MacroblocksAcross(picture.width);
    const int32_t macroblocks = across * MacroblocksDown(picture.height);
    map.assign(MapBytesOf(picture.width, picture.height), 0);
    anyCoded = false;
    for (int32_t index = 0; index < macroblocks; ++index) {
        if (!MacroblockClose(picture, chain.picture, index % across, index / across, MaxErrorOf(quality))) {
            map[index / 8] = static_cast<uint8_t>(map[index / 8] | 1 << (index % 8));
            anyCoded = true;
        }
    }
}

// The levels of every coded sample (all of a key frame, the mapped
// macroblocks of an inter frame) into levels_.
void UndrEncoder::LevelsOf(const PictureView& picture, int32_t quality, bool key, const std::vector<uint8_t>& map) {
    const QuantiserTable table(StepOf(quality));
    MapCodedSamples(picture, key, map, table.level, levels_);
}

// The residuals of one coding of the levels in levels_ into residuals_
// (residualCount_ of them), in the payload's order.
void UndrEncoder::Residuals(uint8_t type, int32_t quality, const PictureView& picture, const Chain* reference,
                            const std::vector<uint8_t>& map) {
    const int32_t step = StepOf(quality);
    const int32_t across = MacroblocksAcross(picture.width);
    const int32_t macroblocks = across * MacroblocksDown(picture.height);
    size_t samples = 0;
    std::vector<Region> regions[kPlanes];
    residuals_.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) +
                      2 * static_cast<size_t>(ChromaSizeOf(picture.width)) * static_cast<size_t>(ChromaSizeOf(picture.height)));
    auto append = [&](int32_t plane, const Region& region, Prediction prediction) {
        const int32_t stride = PictureBuffer::Stride(plane);
        const uint8_t* held = reference != nullptr ? reference->picture.Plane(plane) : nullptr;
        RegionResiduals(prediction, levels_.Plane(plane), stride, region, held, stride, step, residuals_.data() + samples);
        samples += region.Samples();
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

    residualCount_ = samples;
}

// About how many bytes the residuals in residuals_ take, by their order-0
// entropy: what a Huffman code alone would make of them. Cheap beside
// deflate, and close to what it makes of residuals with grain.
size_t UndrEncoder::EntropyBytes() const {
    uint32_t counts[256] = {};
    for (size_t i = 0; i < residualCount_; ++i) ++counts[residuals_[i]];
    double bits = 0;
    const double total = static_cast<double>(residualCount_);
    for (uint32_t count : counts) {
        if (count != 0) bits -= count * std::log2(count / total);
    }
    return static_cast<size_t>(bits / 8);
}

// Builds the frame of one coding of the levels in levels_: the header, the
// reference checksum and map of an inter frame, then the zlib stream of the
// residuals (by one of the passes).
// TooLarge, as soon as it shows, for a frame over budget bytes, with
// consumed the residuals compressed by then.
EncodeStatus UndrEncoder::Assemble(uint8_t type, int32_t quality, const PictureView& picture, const Chain* reference,
                                   const std::vector<uint8_t>& map, size_t budget, Pass pass,
                                   std::vector<uint8_t>& out, size_t& consumed) {
    Residuals(type, quality, picture, reference, map);
    const size_t samples = residualCount_;

    // Into a buffer of the budget: deflate stops when it fills, so a coding
    // that cannot fit costs only what it takes to see that.
    consumed = 0;
    const size_t header = IsInterType(type) ? kInterHeaderBytes + map.size() : kKeyHeaderBytes;
    if (header >= budget) return EncodeStatus::TooLarge;
    compressed_.resize(std::min<size_t>(budget - header, compressBound(static_cast<uLong>(samples))));
    std::unique_ptr<Deflater>& deflater = deflaters_[static_cast<size_t>(pass)];
    if (!deflater) {
        const bool stored = settings_.compressionLevel == 0;
        switch (pass) {
            case Pass::RunLength: deflater = std::make_unique<Deflater>(stored ? 0 : 1, stored ? Z_DEFAULT_STRATEGY : Z_RLE); break;
            case Pass::Fast: deflater = std::make_unique<Deflater>(stored ? 0 : 1, Z_DEFAULT_STRATEGY); break;
            case Pass::Matching: deflater = std::make_unique<Deflater>(settings_.compressionLevel, Z_DEFAULT_STRATEGY); break;
        }
    }
    size_t compressedBytes = 0;
    const int deflated = deflater->Compress(residuals_.data(), samples, compressed_.data(), compressed_.size(),
                                            compressedBytes, consumed);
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

// The levels and map of a frame at quality into levels_ and map_; false
// for an inter frame that need not code any macroblock.
bool UndrEncoder::Prepare(const PictureView& picture, int32_t quality, bool key, const Chain& chain) {
    bool anyCoded = true;
    if (key) {
        map_.clear();
    } else {
        MapOf(picture, quality, chain, map_, anyCoded);
    }
    if (anyCoded) LevelsOf(picture, quality, key, map_);
    return anyCoded;
}

// The codings the settings allow for a key or an inter frame.
std::vector<uint8_t> UndrEncoder::Codings(bool key) const {
    if (key) {
        switch (settings_.keyCoding) {
            case KeyCoding::Smallest: return {kKeyPredicted, kKeyPlain, kKeyMacroblocks};
            case KeyCoding::Plain: return {kKeyPlain};
            case KeyCoding::Predicted: return {kKeyPredicted};
            case KeyCoding::Macroblocks: return {kKeyMacroblocks};
        }
    }
    switch (settings_.interCoding) {
        case InterCoding::Smallest: return {kInterTemporal, kInterSpatial};
        case InterCoding::Spatial: return {kInterSpatial};
        case InterCoding::Temporal: return {kInterTemporal};
    }
    return {};
}

// One layer at one quality, as the search for a quantiser sees it: the
// coding whose residuals have the least entropy (the first of equals), run
// through the run-length pass, and when that does not fit, through zlib's
// fastest level (which finds the long matches of smooth and repeating
// pictures that runs miss). A frame that fits neither way is over the
// limit; its entropy at coarser qualities then suggests the next one to
// try. A picture an inter frame need not change becomes a frame without a
// picture, when the settings allow.
EncodeStatus UndrEncoder::CodeAt(const PictureView& picture, int32_t quality, bool key, const Chain& chain,
                                 Attempt& attempt) {
    attempt.bytes.clear();
    attempt.finished = false;
    attempt.suggested = -1;
    const Chain* reference = key ? nullptr : &chain;
    if (!Prepare(picture, quality, key, chain)) {
        if (settings_.noPictureWhenUnchanged) {
            attempt.bytes = NoPictureFrame();
            attempt.type = kNoPicture;
            attempt.finished = true;
            return EncodeStatus::Ok;
        }
    }
    const std::vector<uint8_t> types = Codings(key);
    attempt.type = types.front();
    size_t least = SIZE_MAX;
    if (types.size() > 1) {
        for (uint8_t type : types) {
            Residuals(type, quality, picture, reference, map_);
            const size_t bytes = EntropyBytes();
            if (bytes < least) {
                least = bytes;
                attempt.type = type;
            }
        }
    }
    for (Pass pass : {Pass::RunLength, Pass::Fast}) {
        size_t consumed = 0;
        const EncodeStatus status = Assemble(attempt.type, quality, picture, reference, map_, kMaxFrameBytes, pass,
                                             attempt.bytes, consumed);
        if (status == EncodeStatus::Ok) return status;
        if (status != EncodeStatus::TooLarge) return status;
        attempt.bytes.clear();
        if (settings_.compressionLevel == 0) break;  // both passes store
    }

    // The first coarser quality whose entropy, with a quarter more for what
    // deflate makes of it (blocks, whole-bit codes), fits: by bisection. A
    // guess, which the caller tries for real.
    int32_t low = quality, high = kMaxQuality + 1;
    while (high - low > 1) {
        const int32_t middle = (low + high) / 2;
        if (Prepare(picture, middle, key, chain)) {
            Residuals(attempt.type, middle, picture, reference, map_);
        } else {
            residualCount_ = 0;
        }
        if (EntropyBytes() * 5 / 4 + kInterHeaderBytes + map_.size() <= kMaxFrameBytes) {
            high = middle;
        } else {
            low = middle;
        }
    }
    attempt.suggested = std::min(high, kMaxQuality);
    return EncodeStatus::Ok;
}

// The second pass over a frame found to fit: its coding compressed at
// compressionLevel, kept when smaller.
EncodeStatus UndrEncoder::Finish(const PictureView& picture, int32_t quality, bool key, const Chain& chain,
                                 Attempt& attempt) {
    if (attempt.finished || attempt.bytes.empty()) return EncodeStatus::Ok;
    attempt.finished = true;
    if (settings_.compressionLevel == 0) return EncodeStatus::Ok;
    Prepare(picture, quality, key, chain);
    std::vector<uint8_t> candidate;
    size_t consumed = 0;
    const EncodeStatus status = Assemble(attempt.type, quality, picture, key ? nullptr : &chain, map_,
                                         attempt.bytes.size() - 1, Pass::Matching, candidate, consumed);
    if (status == EncodeStatus::Ok) std::swap(attempt.bytes, candidate);
    return status == EncodeStatus::TooLarge ? EncodeStatus::Ok : status;
}

// What a decoder holds after a frame at quality (whichever coding carries
// it: they all give the same levels), into reconstruction; returns its
// squared error against the source.
uint64_t UndrEncoder::Reconstruct(const PictureView& picture, int32_t quality, bool key, const Chain& chain,
                                  PictureBuffer& reconstruction) {
    bool anyCoded = true;
    if (key) {
        reconstruction.SetSize(picture.width, picture.height);
    } else {
        reconstruction.CopyFrom(chain.picture.View());
        MapOf(picture, quality, chain, map_, anyCoded);
    }
    if (anyCoded) {
        const QuantiserTable table(StepOf(quality));
        MapCodedSamples(picture, key, map_, table.back, reconstruction);
    }
    return SquaredError(reconstruction, picture);
}

// Layer `layer` of the frame being fitted, coded at quality by the
// run-length pass: once per frame, and shared with the layer before it
// when both start from the same picture (always, for key frames), since
// they then give the same bytes.
EncodeStatus UndrEncoder::Attempted(size_t layer, int32_t quality, const PictureView& picture, bool key,
                                    const Attempt*& attempt) {
    while (layer > 0 && sameStart_[layer]) --layer;
    Attempt& at = *attempts_[layer][static_cast<size_t>(quality)];
    attempt = &at;
    if (at.done) return EncodeStatus::Ok;
    const EncodeStatus status = CodeAt(picture, quality, key, *chains_[layer], at);
    if (status == EncodeStatus::Ok) at.done = true;
    return status;
}

// Whether every layer i, coded at the larger of qualities[i] and floor,
// fits kMaxFrameBytes, and the layer directory kMaxLayeredFrameBytes. When
// not, suggested may tell a floor worth trying next (-1: none).
EncodeStatus UndrEncoder::TryFloor(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities, bool key,
                                   int32_t floor, bool& fits, int32_t& suggested) {
    fits = false;
    suggested = -1;
    const size_t layers = qualities.size();
    std::vector<const Attempt*> coded(layers, nullptr);
    // The finest layers first: they are the likeliest not to fit, and a
    // try that does not fit stops early.
    for (size_t i = layers; i-- > 0;) {
        const EncodeStatus status = Attempted(i, std::max(qualities[i], floor), picture, key, coded[i]);
        if (status != EncodeStatus::Ok) return status;
        if (coded[i]->bytes.empty()) {
            suggested = coded[i]->suggested;
            return EncodeStatus::Ok;
        }
    }
    if (mode == Mode::Layered) {
        size_t total = 1;  // the count byte
        for (size_t i = 0; i < layers; ++i) {
            const bool repeat = i > 0 && (coded[i] == coded[i - 1] || coded[i]->bytes == coded[i - 1]->bytes);
            total += 2 + (repeat ? 0 : coded[i]->bytes.size());
        }
        if (total > kMaxLayeredFrameBytes) return EncodeStatus::Ok;
    }
    fits = true;
    return EncodeStatus::Ok;
}

// Codes layer i at the larger of qualities[i] and a floor: 0 (the asked
// qualities), or, with coarsenToFit while the frame is over the format's
// limits, the lowest floor at which it fits. A coarser floor is taken never
// to give a larger frame, so the floor is searched for: each try that does
// not fit says roughly how much coarser the next should be, and after that
// the range left is halved. The floor used fits and the one below it does
// not. out gets a single frame's bytes or the layer directory; pending_
// and codedAt_ what each layer was coded into and at. worse: a layered
// inter frame had a layer further from the source than the layer before
// it, which only a key frame can mend.
EncodeStatus UndrEncoder::Fit(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities, bool key,
                              std::vector<uint8_t>& out, bool& worse) {
    worse = false;
    const size_t layers = qualities.size();
    while (attempts_.size() < layers) {
        attempts_.emplace_back();
        for (int32_t q = 0; q <= kMaxQuality; ++q) attempts_.back().push_back(std::make_unique<Attempt>());
    }
    for (size_t i = 0; i < layers; ++i) {
        for (auto& attempt : attempts_[i]) attempt->done = false;
    }
    // A layer that starts from the same picture as the layer before it
    // (always, for key frames) gives the same bytes at the same quality.
    sameStart_.assign(layers, key);
    for (size_t i = 1; i < layers && !key; ++i) sameStart_[i] = SamePicture(chains_[i - 1]->picture, chains_[i]->picture);

    // Floors up to the finest asked quality change nothing.
    int32_t failed = *std::min_element(qualities.begin(), qualities.end());
    bool fits = false;
    int32_t suggested = -1;
    EncodeStatus status = TryFloor(mode, picture, qualities, key, failed, fits, suggested);
    if (status != EncodeStatus::Ok) return status;
    int32_t floor = failed;
    if (!fits) {
        if (!settings_.coarsenToFit) return EncodeStatus::TooLarge;
        // Guesses land close and on the coarse side: after one that fits,
        // the floor below it is the likeliest last try (twice at most,
        // then the range left is halved).
        int32_t fitted = kMaxQuality + 1;  // none yet
        int32_t guesses = 0, stepsDown = 0;
        while (fitted - failed > 1) {
            int32_t next = (failed + fitted) / 2;
            if (fits && stepsDown < 2) {
                next = fitted - 1;
                ++stepsDown;
            } else if (!fits && suggested > failed && suggested < fitted && guesses < 3) {
                next = suggested;
                ++guesses;
            }
            status = TryFloor(mode, picture, qualities, key, next, fits, suggested);
            if (status != EncodeStatus::Ok) return status;
            if (fits) {
                fitted = next;
            } else {
                failed = next;
            }
        }
        if (fitted > kMaxQuality) return EncodeStatus::TooLarge;
        floor = fitted;
    }

    // The floor found: each layer's final bytes and the picture it leaves.
    codedAt_.resize(layers);
    std::vector<Attempt*> chosen(layers, nullptr);
    std::vector<uint64_t> error(layers, 0);
    for (size_t i = 0; i < layers; ++i) {
        codedAt_[i] = std::max(qualities[i], floor);
        const Attempt* attempt = nullptr;
        status = Attempted(i, codedAt_[i], picture, key, attempt);
        if (status != EncodeStatus::Ok) return status;
        chosen[i] = const_cast<Attempt*>(attempt);
        size_t first = i;
        while (first > 0 && sameStart_[first]) --first;
        status = Finish(picture, codedAt_[i], key, *chains_[first], *chosen[i]);
        if (status != EncodeStatus::Ok) return status;
        if (i > 0 && chosen[i] == chosen[i - 1]) {
            pending_[i]->CopyFrom(pending_[i - 1]->View());
            error[i] = error[i - 1];
        } else {
            error[i] = Reconstruct(picture, codedAt_[i], key, *chains_[i], *pending_[i]);
        }
        // No layer may hold a picture further from the source than the
        // layer before it: two close steps (or a floor) can quantise this
        // picture worse at the finer one. The layer before it is sent
        // again instead, which needs the same starting picture.
        if (mode == Mode::Layered && i > 0 && error[i] > error[i - 1]) {
            if (!sameStart_[i]) {
                worse = true;
                return EncodeStatus::Ok;
            }
            chosen[i] = chosen[i - 1];
            codedAt_[i] = codedAt_[i - 1];
            pending_[i]->CopyFrom(pending_[i - 1]->View());
            error[i] = error[i - 1];
        }
    }

    if (mode == Mode::Single) {
        out = chosen[0]->bytes;
        return EncodeStatus::Ok;
    }
    // Count byte N + 2, then per layer a 16-bit length and the layer's
    // bytes, or a zero length for a layer equal to the one before.
    out.assign(1, static_cast<uint8_t>(layers + 2));
    for (size_t i = 0; i < layers; ++i) {
        const std::vector<uint8_t>& bytes = chosen[i]->bytes;
        if (i > 0 && (chosen[i] == chosen[i - 1] || bytes == chosen[i - 1]->bytes)) {
            PutLe16(out, 0);
        } else {
            PutLe16(out, static_cast<uint32_t>(bytes.size()));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    return EncodeStatus::Ok;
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
    bool worse = false;
    EncodeStatus status = Fit(mode, picture, qualities, key, out, worse);
    // An inter frame that fits at no quality may still fit as a key frame:
    // it codes no map and predicts whole planes, and the layers of a layered
    // key frame that end at one quality are equal, so sent once (as inter
    // frames their pictures may have gone apart). A key frame also mends a
    // layer that would be worse than the one before it: its layers all
    // start from nothing, so the one before can be sent again.
    if (!key && (worse || (status == EncodeStatus::TooLarge && settings_.coarsenToFit))) {
        key = true;
        status = Fit(mode, picture, qualities, key, out, worse);
    }
    if (status != EncodeStatus::Ok) return status;
    lastQualities_ = codedAt_;
    Commit(mode, layers, key);
    frame = std::move(out);
    return EncodeStatus::Ok;
}

}  // namespace zoduva_undr
