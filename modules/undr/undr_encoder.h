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
    // zlib's level, -1 (zlib's default) or 0 to 9.
    int32_t compressionLevel = 9;
    // A frame over the format's limits at the asked quality (a frame or
    // layer over kMaxFrameBytes, a layered frame over kMaxLayeredFrameBytes)
    // is coded with the next coarser quantiser (quality + 1) until it fits:
    // in a layered frame the finest layers are coarsened first, none beyond
    // the quality a coarser layer gets, so that the layers keep their
    // order. An inter frame that fits at no quality is then tried as a key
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

class UndrEncoder {
public:
    explicit UndrEncoder(const EncoderSettings& settings = EncoderSettings{});
    ~UndrEncoder();
    UndrEncoder(const UndrEncoder&) = delete;
    UndrEncoder& operator=(const UndrEncoder&) = delete;

    // One frame of picture at quality 0 (exact) to 31 into frame (replaced);
    // with coarsenToFit, at a coarser quality when it does not fit at that
    // one. A refused picture leaves frame empty and the encoder as it was.
    EncodeStatus Encode(const PictureView& picture, int32_t quality, std::vector<uint8_t>& frame);

    // A layered frame: a layer directory with one layer per entry of
    // qualities (1 to 12 entries; level 1 is the first, so list them from
    // the coarsest to the finest). A layer whose bytes equal the layer
    // before it is sent as a zero length.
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
    enum class Mode { None, Single, Layered };

    bool NeedsKey(Mode mode, const PictureView& picture, size_t layers) const;
    EncodeStatus EncodeFrame(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities,
                             std::vector<uint8_t>& frame);
    EncodeStatus Fit(Mode mode, const PictureView& picture, const std::vector<int32_t>& qualities, bool key,
                     std::vector<uint8_t>& out);
    EncodeStatus EncodeLayer(const PictureView& picture, int32_t quality, bool key, const Chain& chain,
                             std::vector<uint8_t>& out, PictureBuffer& reconstruction);
    EncodeStatus Assemble(uint8_t type, int32_t quality, const PictureView& picture, const Chain* reference,
                          const std::vector<uint8_t>& map, size_t budget, std::vector<uint8_t>& out);
    EncodeStatus CodeLayer(size_t layer, int32_t quality, const PictureView& picture, bool key,
                           const std::vector<bool>& sameStart);
    void Commit(Mode mode, size_t layers, bool key);

    EncoderSettings settings_;
    std::vector<std::unique_ptr<Chain>> chains_;
    std::vector<std::unique_ptr<PictureBuffer>> pending_;
    // Per layer of the frame being fitted: its bytes and the quality they
    // (and pending_) were coded at, -1 for none yet.
    std::vector<std::vector<uint8_t>> payloads_;
    std::vector<int32_t> codedAt_;
    std::vector<int32_t> lastQualities_;
    PictureBuffer levels_;
    std::vector<uint8_t> residuals_;
    std::vector<uint8_t> compressed_;
    Mode mode_ = Mode::None;
    size_t layerCount_ = 0;
    int32_t sinceKey_ = 0;
    bool keyRequested_ = false;
    bool lastWasKey_ = false;
};

}  // namespace zoduva_undr
