// Encodes planar 4:2:0 pictures into UNDR frames (docs/undr-format.md):
// single frames, or layered frames that carry the same picture at up to
// twelve qualities.
//
// The encoder keeps what a decoder will hold after each frame (its own
// reconstruction, one per layer), and codes inter frames against that, not
// against the source: at a lossy quality both sides then stay in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "undr_format.h"

namespace zoduva_undr {

// How key frames and inter frames are coded: the smallest result of every
// way, or one way only (which tools and tests may pin).
enum class KeyCoding { Smallest, Plain, Predicted, Macroblocks };
enum class InterCoding { Smallest, Spatial, Temporal };

struct EncoderSettings {
    // A key frame at least every keyInterval frames (counting every frame
    // produced); 0 = only the first frame and those asked for.
    int32_t keyInterval = 0;
    // A frame whose macroblocks all stay within the quantiser's error of
    // what the decoder holds becomes a one-byte frame without a picture;
    // otherwise an inter frame that codes no macroblock.
    bool noPictureWhenUnchanged = true;
    // Layered frames code each layer against that layer's own previous
    // picture; false makes every layered frame key frames, so that a host
    // may change its level at any frame instead of only at key frames.
    bool layeredInter = true;
    KeyCoding keyCoding = KeyCoding::Smallest;
    InterCoding interCoding = InterCoding::Smallest;
    // zlib's level, -1 (zlib's default) or 0 to 9, of the second pass that
    // may shrink a frame found to fit (see Encode); 0 stores every frame
    // uncompressed (no pass with run-length matching either).
    int32_t compressionLevel = 4;
    // A frame over the format's limits at the asked quality (a frame or
    // layer over kMaxFrameBytes, a layered frame over kMaxLayeredFrameBytes)
    // is coded with the next coarser quantiser (quality + 1) until it fits:
    // in a layered frame the finest layers are coarsened first, none beyond
    // the quality a coarser layer gets, so that the layers keep their
    // order. The quality is searched for (by bisection, steered by how far
    // the last try was over): the one used fits and the next finer one does
    // not. An inter frame that fits at no quality is then tried as a key
    // frame. Only what fits at none is refused (TooLarge); LastQualities()
    // tells what was used. false: a frame is coded at the asked quality or
    // refused.
    bool coarsenToFit = false;
};

enum class EncodeStatus {
    Ok,
    BadSettings,  // keyInterval below 0, compressionLevel outside -1..9
    BadPicture,   // missing plane, stride narrower than the plane, size outside 1..352 x 1..288
    BadQuality,   // a quality index outside 0..31
    BadLayers,    // no layers, or more than 12
    TooLarge,     // a frame or layer over 32767 bytes, or a layered frame over 65535 (with
                  // coarsenToFit: even at quality 31, and as a key frame)
    CompressionFailed,
};

const char* DescribeStatus(EncodeStatus status);

// The qualities of layered frames of `layers` layers (1 to 12) whose
// finest layer is at quality: from the coarsest (level 1) to quality, each
// before the last 3 steps coarser, none beyond 31. What zoduva encode
// --layers makes.
std::vector<int32_t> LayerQualities(int32_t quality, int32_t layers);

// The residuals of one region's levels under a prediction, row by row into
// out (region.Samples() bytes): what PredictLevel gives sample by sample,
// in loops over whole rows. reference (temporal prediction only) holds
// samples, quantised here at step.
void RegionResiduals(Prediction prediction, const uint8_t* levels, int32_t levelStride, const Region& region,
                     const uint8_t* reference, int32_t referenceStride, int32_t step, uint8_t* out);

class UndrEncoder {
public:
    explicit UndrEncoder(const EncoderSettings& settings = EncoderSettings{});
    ~UndrEncoder();
    UndrEncoder(const UndrEncoder&) = delete;
    UndrEncoder& operator=(const UndrEncoder&) = delete;

    // One frame of picture at quality 0 (exact) to 31 into frame (replaced);
    // with coarsenToFit, at a coarser quality when it does not fit at that
    // one. A refused picture leaves frame empty and the encoder as it was.
    //
    // Of the codings the frame's kind allows, the one whose residuals have
    // the least entropy is compressed with zlib's run-length strategy (fast,
    // and as small as its best levels on residuals with grain), and when
    // that does not fit, at zlib's fastest level (long matches in smooth or
    // repeating pictures): that decides whether the frame fits. The frame
    // found is compressed once more at compressionLevel, and the smaller
    // result kept.
    EncodeStatus Encode(const PictureView& picture, int32_t quality, std::vector<uint8_t>& frame);

    // A layered frame: a layer directory with one layer per entry of
    // qualities (1 to 12 entries; level 1 is the first, so list them from
    // the coarsest to the finest). A layer whose bytes equal the layer
    // before it is sent as a zero length. No layer's picture is further
    // from the source than the layer's before it (the sum of squared
    // differences over all three planes): a layer that would be is sent as
    // the layer before it when both start from one picture (always, in key
    // frames), and otherwise the frame becomes a key frame.
    EncodeStatus EncodeLayered(const PictureView& picture, const std::vector<int32_t>& qualities,
                               std::vector<uint8_t>& frame);

    // The next frame (single or layered) is a key frame.
    void RequestKeyFrame() { keyRequested_ = true; }

    // Whether the last frame produced was a key frame.
    bool LastWasKey() const { return lastWasKey_; }

    // The quality index each layer of the last frame produced was coded at
    // (one entry for a single frame), the asked one unless coarsenToFit had
    // to take a coarser one. Empty before the first frame.
    const std::vector<int32_t>& LastQualities() const { return lastQualities_; }

    // The picture a decoder holds after the frames so far: of the single
    // frames (layer 0), or of layer `layer` of the layered frames. Null
    // before the first frame of that kind.
    const PictureBuffer* Reconstruction(int32_t layer = 0) const;

    // A frame without a picture: the decoder keeps what it shows.
    static std::vector<uint8_t> NoPictureFrame() { return {kNoPicture}; }

private:
    struct Chain;
    struct Attempt;
    class Deflater;
    enum class Mode { None, Single, Layered };
    // The zlib passes: runs only (whether a frame fits), zlib's fastest
    // level (whether runs missed long matches), compressionLevel (the last
    // pass over a frame that fits).
    enum class Pass { RunLength, Fast, Matching };

    bool NeedsKey(Mode mode, const PictureView& picture, size_t layers) const;
    EncodeStatus EncodeFrame(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities,
                             std::vector<uint8_t>& frame);
    EncodeStatus Fit(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities, bool key,
                     std::vector<uint8_t>& out, bool& worse);
    EncodeStatus TryFloor(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities, bool key,
                          int32_t floor, bool& fits, int32_t& suggested);
    EncodeStatus Attempted(size_t layer, int32_t quality, const PictureView& picture, bool key, const Attempt*& attempt);
    EncodeStatus CodeAt(const PictureView& picture, int32_t quality, bool key, const Chain& chain, Attempt& attempt);
    EncodeStatus Finish(const PictureView& picture, int32_t quality, bool key, const Chain& chain, Attempt& attempt);
    uint64_t Reconstruct(const PictureView& picture, int32_t quality, bool key, const Chain& chain,
                         PictureBuffer& reconstruction);
    void MapOf(const PictureView& picture, int32_t quality, const Chain& chain, std::vector<uint8_t>& map,
               bool& anyCoded) const;
    void LevelsOf(const PictureView& picture, int32_t quality, bool key, const std::vector<uint8_t>& map);
    bool Prepare(const PictureView& picture, int32_t quality, bool key, const Chain& chain);
    std::vector<uint8_t> Codings(bool key) const;
    void Residuals(uint8_t type, int32_t quality, const PictureView& picture, const Chain* reference,
                   const std::vector<uint8_t>& map);
    size_t EntropyBytes() const;
    EncodeStatus Assemble(uint8_t type, int32_t quality, const PictureView& picture, const Chain* reference,
                          const std::vector<uint8_t>& map, size_t budget, Pass pass, std::vector<uint8_t>& out,
                          size_t& consumed);
    void Commit(Mode mode, size_t layers, bool key);

    EncoderSettings settings_;
    std::vector<std::unique_ptr<Chain>> chains_;
    std::vector<std::unique_ptr<PictureBuffer>> pending_;
    // Per layer of the frame being fitted, per quality: what coding it at
    // that quality gave (cleared for each frame and kind of frame).
    std::vector<std::vector<std::unique_ptr<Attempt>>> attempts_;
    std::vector<bool> sameStart_;
    std::vector<int32_t> codedAt_;
    std::vector<int32_t> lastQualities_;
    PictureBuffer levels_;
    std::vector<uint8_t> residuals_;
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> map_;
    size_t residualCount_ = 0;  // of the last coding assembled
    std::unique_ptr<Deflater> deflaters_[3];  // by Pass
    Mode mode_ = Mode::None;
    size_t layerCount_ = 0;
    int32_t sinceKey_ = 0;
    bool keyRequested_ = false;
    bool lastWasKey_ = false;
};

}  // namespace zoduva_undr
