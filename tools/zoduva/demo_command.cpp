// zoduva demo: the sample clip that ships inside the program, through the
// library in every output format.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>

#include "animation_writer.h"
#include "commands.h"
#include "decode_session.h"
#include "image_writers.h"
#include "option_parser.h"
#include "player_font.h"
#include "progress.h"
#include "sample_clip.h"
#include "usage.h"
#include "video_input.h"

namespace zoduva_tool {
namespace {

// This name is passed with the embedded bytes to VideoInput::OpenMemory.
constexpr const char* kSampleName = "sample clip";
// The frame shown on the contact sheet.
constexpr long long kSheetFrame = 40;
// The white margin, in pixels. It lies left of the first tile, between and after tiles, above the
// tiles, between a tile and its label, and below the labels. For example, tiles 100 and 200 wide
// make a sheet 8 + 100 + 8 + 200 + 8 = 324 wide.
constexpr int32_t kGap = 8;
// The contact sheet's tiles, left to right.
const std::vector<const char*> kSheetLabels = {"8-bit dithered", "RGB555", "RGB565", "24-bit", "24-bit at 2x"};

// Each call opens a fresh reader over the embedded bytes, so every decode starts at the clip's
// first packet.
std::unique_ptr<VideoInput> OpenSample(std::string& error) {
    return VideoInput::OpenMemory(kSampleClip, kSampleClipSize, kSampleName, error);
}

// Decodes the sample in one output format and keeps the sheet frame, as a
// host's buffer holds it after every frame before it.
bool SheetFrame(const OutputOptions& options, FrameImage& image, std::string& error) {
    auto input = OpenSample(error);
    if (!input) return false;
    DecodeSession session(input->Info(), options);
    // Only the animation pass reads UpdatedMacroblocks, and this pass passes false.
    session.MeasureUpdates(false);
    std::vector<uint8_t> packet;
    long long completed = 0;
    while (input->NextPacket(packet, error)) {
        // The && means only completed frames are counted, so the 40th completed frame is copied
        // out. It is copied after every earlier frame has been decoded into the same session.
        if (DecodeSession::Completed(session.Decode(packet)) && ++completed == kSheetFrame) {
            image = session.Image();
            return true;
        }
    }
    // If NextPacket stopped without an error, the clip ran out; a read failure keeps its own
    // message.
    if (error.empty()) error = "the sample clip is shorter than expected";
    return false;
}

// The name of each tile, drawn under it in the player's font.
struct Label {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> ink;  // 0 paper to 255 full ink, row by row
};

constexpr int kLabelPoints = 14;

// TTF_Init and TTF_Quit bracket each call. If a text fails to render, the loop stops, the font is
// still closed, and false is returned with labels holding only the texts before it.
bool RenderLabels(const std::vector<const char*>& texts, std::vector<Label>& labels, std::string& error) {
    if (TTF_Init() != 0) {
        error = std::string("cannot start the font engine for the contact sheet: ") + TTF_GetError();
        return false;
    }
    // Passing 1 makes SDL_ttf free the memory reader when the font is closed.
    TTF_Font* font = TTF_OpenFontRW(SDL_RWFromConstMem(kPlayerFont, static_cast<int>(kPlayerFontSize)), 1, kLabelPoints);
    if (font == nullptr) {
        error = std::string("cannot load the contact sheet's font: ") + TTF_GetError();
        TTF_Quit();
        return false;
    }
    labels.clear();
    for (const char* text : texts) {
        // Shaded text is 8-bit: index 0 the background, higher indices more ink.
        SDL_Surface* surface = TTF_RenderUTF8_Shaded(font, text, SDL_Color{0, 0, 0, 255}, SDL_Color{255, 255, 255, 255});
        if (surface == nullptr) {
            error = std::string("cannot draw the contact sheet's labels: ") + TTF_GetError();
            break;
        }
        Label label;
        label.width = surface->w;
        label.height = surface->h;
        // With black ink on a white background, the palette's red runs from 255 down to 0 as ink
        // rises. So 255 minus red gives the ink level, for example 0 at the background.
        const SDL_Color* colours = surface->format->palette->colors;
        for (int32_t y = 0; y < surface->h; ++y) {
            // The pitch can exceed the width, so each row is found by its pitch and only its first
            // w bytes are read.
            const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch;
            for (int32_t x = 0; x < surface->w; ++x) label.ink.push_back(static_cast<uint8_t>(255 - colours[row[x]].r));
        }
        SDL_FreeSurface(surface);
        labels.push_back(std::move(label));
    }
    TTF_CloseFont(font);
    TTF_Quit();
    // An empty error means every text was rendered, leaving one label per text in the same order.
    return error.empty();
}

// Places images side by side on a white canvas, tops aligned, each with
// its label centred under it.
FrameImage SideBySide(const std::vector<FrameImage>& images, const std::vector<Label>& labels) {
    FrameImage sheet;
    sheet.kind = PixelKind::Rgb24;
    int32_t labelHeight = 0;
    // The tallest label sets one label band shared by every tile, so all labels start on the same
    // row.
    for (const auto& label : labels) labelHeight = std::max(labelHeight, label.height);
    for (const auto& image : images) {
        sheet.width += image.width + kGap;
        sheet.height = std::max(sheet.height, image.height + 3 * kGap + labelHeight);
    }
    sheet.width += kGap;
    // Filling with 255 makes the canvas white before tiles and labels are drawn.
    sheet.rows.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 255);
    int32_t left = kGap;
    for (size_t i = 0; i < images.size(); ++i) {
        const FrameImage& image = images[i];
        // ToRgb24 returns red, green, blue, so the bytes are swapped below.
        const std::vector<uint8_t> rgb = image.ToRgb24();
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                const uint8_t* from = &rgb[(static_cast<size_t>(y) * image.width + x) * 3];
                uint8_t* to = &sheet.rows[(static_cast<size_t>(y + kGap) * sheet.width + left + x) * 3];
                to[0] = from[2];  // the sheet is blue, green, red like the library's 24-bit output
                to[1] = from[1];
                to[2] = from[0];
            }
        }
        // Images beyond the number of labels get no label.
        if (i < labels.size()) {
            const Label& label = labels[i];
            // A label wider than its tile starts at the tile's left edge, and the bound on x stops
            // it at the sheet's right edge. For example, a 176-wide tile with a 100-wide label
            // starts it 38 pixels in.
            const int32_t labelLeft = left + std::max(0, (image.width - label.width) / 2);
            // The tile spans rows kGap to kGap + height - 1, so the label starts one kGap below
            // it.
            const int32_t labelTop = image.height + 2 * kGap;
            for (int32_t y = 0; y < label.height; ++y) {
                for (int32_t x = 0; x < label.width && labelLeft + x < sheet.width; ++x) {
                    const uint8_t paper = static_cast<uint8_t>(255 - label.ink[static_cast<size_t>(y) * label.width + x]);
                    uint8_t* to = &sheet.rows[(static_cast<size_t>(labelTop + y) * sheet.width + labelLeft + x) * 3];
                    to[0] = to[1] = to[2] = paper;
                }
            }
        }
        left += image.width + kGap;
    }
    return sheet;
}

// With every directory above it, as "mkdir -p" would.
bool MakeDirectory(const std::string& directory, std::string& error) {
    std::error_code code;
    // A directory that already exists leaves code clear and counts as success.
    std::filesystem::create_directories(directory, code);
    if (!code) return true;
    error = "cannot create " + directory + ": " + code.message();
    return false;
}

}  // namespace

int RunDemo(const Arguments& arguments) {
    if (ShowHelpIfAsked(arguments, kDemoUsage)) return 0;
    OptionParser parser({"--quiet"}, {"--out"});
    std::string error;
    if (!parser.Parse(arguments, error)) return Fail(error);
    if (!parser.Positionals().empty()) return Fail("demo takes no input: it runs on the clip it carries");
    // The default is a relative path, so it lands in the current working directory.
    const std::string directory = parser.Value("--out").value_or("demo-output");
    const bool quiet = parser.Has("--quiet");
    if (!MakeDirectory(directory, error)) return Fail(error);

    // The animation: 8-bit dithered output, frame by frame.
    auto input = OpenSample(error);
    if (!input) return Fail(error);
    const VideoStreamInfo stream = input->Info();
    OutputOptions palette;
    palette.bitCount = 8;
    const std::string gifPath = directory + "/demo.gif";
    auto animation = AnimationWriter::Open(gifPath, stream.width, stream.height,
                                           static_cast<int32_t>(stream.framesPerSecond + 0.5), error);
    if (!animation) return Fail(error);
    // One stream at a time: the animation's session ends before the sheet's.
    auto session = std::make_unique<DecodeSession>(stream, palette);
    Progress progress("demo", stream.frameCountEstimate, quiet);
    std::vector<uint8_t> packet;
    long long frames = 0;
    int64_t updated = 0;
    double blocks = 0;
    double decodeSeconds = 0;
    while (input->NextPacket(packet, error)) {
        // Only Decode is timed, so reading packets and writing the GIF do not lower the reported
        // rate.
        const auto start = std::chrono::steady_clock::now();
        const int16_t status = session->Decode(packet);
        decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Packets that do not complete a frame add to the decode time but not to the frame count.
        if (!DecodeSession::Completed(status)) continue;
        ++frames;
        updated += session->UpdatedMacroblocks();
        // Each frame against its own size.
        blocks += static_cast<double>(session->MacroblocksPerFrame());
        if (!animation->Add(session->Image(), error)) return Fail(error);
        progress.Update(frames);
    }
    progress.Finish();
    // The loop ends both at the clip's end and on a read failure, and only a failure sets error.
    if (!error.empty()) return Fail(error);
    if (!animation->Finish(error)) return Fail(error);
    session.reset();

    // The contact sheet: one frame in every format, and at 2x.
    OutputOptions rgb555, rgb565, rgb24, zoomed;
    rgb555.bitCount = 16;
    rgb565.bitCount = 16;
    rgb565.rgb565 = true;
    zoomed.zoom = true;
    std::vector<FrameImage> panels(5);
    // This order matches kSheetLabels, which SideBySide pairs with the panels by index.
    const OutputOptions* formats[5] = {&palette, &rgb555, &rgb565, &rgb24, &zoomed};
    for (size_t i = 0; i < panels.size(); ++i) {
        // Each tile decodes the clip from its start up to the sheet frame.
        if (!SheetFrame(*formats[i], panels[i], error)) return Fail(error);
    }
    std::vector<Label> labels;
    if (!RenderLabels(kSheetLabels, labels, error)) return Fail(error);
    const std::string sheetPath = directory + "/contact-sheet.png";
    if (!WritePng(sheetPath, SideBySide(panels, labels), error)) return Fail(error);

    // If decode time or block count is 0, the printout shows 0 rather than dividing. For example,
    // 1200 updated of 4000 blocks prints 30.0%.
    std::printf("decoded %lld frames of %d x %d %s at %.0f frames/s; %.1f%% of macroblocks updated per frame\n",
                frames, stream.width, stream.height, stream.codecName.c_str(),
                decodeSeconds > 0 ? static_cast<double>(frames) / decodeSeconds : 0.0,
                blocks > 0 ? 100.0 * static_cast<double>(updated) / blocks : 0.0);
    std::printf("wrote %s (8-bit dithered animation)\n", gifPath.c_str());
    std::printf("wrote %s (8-bit, RGB555, RGB565, 24-bit, and 24-bit at 2x)\n", sheetPath.c_str());
    return 0;
}

}  // namespace zoduva_tool
