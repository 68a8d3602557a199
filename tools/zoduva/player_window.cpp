/*
 * Runs the player's SDL window. Open starts SDL and SDL_ttf, loads the built-in font and creates
 * the window. Show repaints it with the decoded picture, the outlines of updated macroblocks and a
 * two-line status. WaitForKey turns SDL events into PlayerKey values until a deadline, and
 * SaveWindow writes what is shown to a PNG. All SDL state sits in Impl, and its destructor
 * releases it.
 */
#include "player_window.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "image_writers.h"
#include "player_font.h"

namespace zoduva_tool {

namespace {

constexpr int kMinimumWidth = PlayerWindow::kMinimumWidth;
constexpr int kFontPoints = 12;
constexpr int kStatusLines = 2;
constexpr int kStatusMargin = 3;
constexpr SDL_Color kStatusText = {230, 230, 230, 255};
constexpr SDL_Color kBackground = {32, 32, 32, 255};

struct KeyName {
    const char* name;
    PlayerKey key;
};
// Names accepted by --keys, each mapped to the same PlayerKey that KeyOf gives for the live key.
constexpr KeyName kKeyNames[] = {
    {"space", PlayerKey::Pause},   {".", PlayerKey::Step},        {"left", PlayerKey::Back},
    {"right", PlayerKey::Forward}, {"down", PlayerKey::BackLong}, {"up", PlayerKey::ForwardLong},
    {"f", PlayerKey::Format},      {"z", PlayerKey::Zoom},        {"+", PlayerKey::LevelUp},
    {"-", PlayerKey::LevelDown},   {"m", PlayerKey::Overlay},     {"q", PlayerKey::Quit},
};

// A key outside this switch gives nothing, so WaitForKey keeps waiting rather than returning it.
std::optional<PlayerKey> KeyOf(SDL_Keycode code) {
    switch (code) {
        case SDLK_SPACE: return PlayerKey::Pause;
        case SDLK_PERIOD: return PlayerKey::Step;
        case SDLK_LEFT: return PlayerKey::Back;
        case SDLK_RIGHT: return PlayerKey::Forward;
        case SDLK_DOWN: return PlayerKey::BackLong;
        case SDLK_UP: return PlayerKey::ForwardLong;
        case SDLK_f: return PlayerKey::Format;
        case SDLK_z: return PlayerKey::Zoom;
        case SDLK_PLUS:
        case SDLK_EQUALS:  // + without shift on most layouts
        case SDLK_KP_PLUS: return PlayerKey::LevelUp;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: return PlayerKey::LevelDown;
        case SDLK_m: return PlayerKey::Overlay;
        case SDLK_q:
        case SDLK_ESCAPE: return PlayerKey::Quit;
        default: return std::nullopt;
    }
}

// The SDL layout that matches the decoder's bytes; 24-bit pixels fall through to BGR24.
Uint32 SdlFormatOf(PixelKind kind) {
    switch (kind) {
        case PixelKind::Palette8: return SDL_PIXELFORMAT_INDEX8;
        case PixelKind::Rgb555: return SDL_PIXELFORMAT_RGB555;
        case PixelKind::Rgb565: return SDL_PIXELFORMAT_RGB565;
        case PixelKind::Rgb24: break;
    }
    return SDL_PIXELFORMAT_BGR24;  // blue, green, red in memory
}

// Frees rendered text and picture surfaces when the pointer holding them leaves scope.
struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePointer = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

}  // namespace

// Splits on commas only, so a name with spaces around it is unknown. An empty list adds nothing,
// while an empty name between two commas is rejected. New keys are appended after any already in
// the vector.
bool ParsePlayerKeys(const std::string& list, std::vector<PlayerKey>& keys, std::string& error) {
    std::stringstream stream(list);
    std::string name;
    while (std::getline(stream, name, ',')) {
        const auto* found = std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                                         [&](const KeyName& k) { return name == k.name; });
        if (found == std::end(kKeyNames)) {
            error = "--keys: unknown key '" + name + "' (keys: space . left right up down f z + - m q)";
            return false;
        }
        keys.push_back(found->key);
    }
    return true;
}

struct PlayerWindow::Impl {
    SDL_Window* window = nullptr;
    TTF_Font* font = nullptr;
    SDL_Rect picture{};  // where the picture is drawn

    // The font is closed before the font engine and the window before SDL, so each goes before the
    // library that made it shuts down. TTF_Quit runs only when the font engine was started.
    ~Impl() {
        if (font != nullptr) TTF_CloseFont(font);
        if (window != nullptr) SDL_DestroyWindow(window);
        if (TTF_WasInit() != 0) TTF_Quit();
        SDL_Quit();
    }

    // Draws a one-pixel frame just inside block as four thin rectangles (top, bottom, left and
    // right) in the outline colour.
    void Outline(SDL_Surface* target, const SDL_Rect& block) const {
        const Uint32 colour = SDL_MapRGB(target->format, kOutline[0], kOutline[1], kOutline[2]);
        const SDL_Rect edges[4] = {{block.x, block.y, block.w, 1},
                                   {block.x, block.y + block.h - 1, block.w, 1},
                                   {block.x, block.y, 1, block.h},
                                   {block.x + block.w - 1, block.y, 1, block.h}};
        for (const SDL_Rect& edge : edges) SDL_FillRect(target, &edge, colour);
    }

    // Renders at most kStatusLines lines of status, one line skip apart, starting at top, which is
    // the bottom of the picture. An empty line is drawn as a single space, and a line that fails
    // to render leaves a gap.
    void DrawStatus(SDL_Surface* target, const std::string& status, int top) const {
        std::stringstream lines(status);
        std::string line;
        for (int i = 0; std::getline(lines, line) && i < kStatusLines; ++i) {
            SurfacePointer text(TTF_RenderUTF8_Shaded(font, line.empty() ? " " : line.c_str(), kStatusText, kBackground));
            if (!text) continue;
            SDL_Rect at{kStatusMargin, top + kStatusMargin + i * TTF_FontLineSkip(font), text->w, text->h};
            SDL_BlitSurface(text.get(), nullptr, target, &at);
        }
    }
};

PlayerWindow::~PlayerWindow() = default;

std::unique_ptr<PlayerWindow> PlayerWindow::Open(const std::string& title, std::string& error) {
    // No Impl exists yet, so SDL is shut down here directly. After this point every early return
    // destroys the new window, and its Impl cleans up.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    auto window = std::unique_ptr<PlayerWindow>(new PlayerWindow);
    window->impl_ = std::make_unique<Impl>();
    Impl& impl = *window->impl_;
    if (TTF_Init() != 0) {
        error = std::string("cannot start the status line's font engine: ") + TTF_GetError();
        return nullptr;
    }
    // The RWops over the built-in font bytes is handed to the font (free flag 1), so closing the
    // font also frees it.
    impl.font = TTF_OpenFontRW(SDL_RWFromConstMem(kPlayerFont, static_cast<int>(kPlayerFontSize)), 1, kFontPoints);
    if (impl.font == nullptr) {
        error = std::string("cannot load the status line's font: ") + TTF_GetError();
        return nullptr;
    }
    // The window opens square at the minimum width; Show later sizes it to the picture.
    impl.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kMinimumWidth,
                                   kMinimumWidth, 0);
    if (impl.window == nullptr) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    return window;
}

void PlayerWindow::Show(const FrameImage& image, const std::vector<uint8_t>& updated, int32_t scale,
                        const std::string& status) {
    Impl& impl = *impl_;
    // The window is the picture's height plus the status band, and never narrower than
    // kMinimumWidth. It is resized only when its current size differs.
    const int statusHeight = kStatusLines * TTF_FontLineSkip(impl.font) + 2 * kStatusMargin;
    const int width = std::max(image.width, kMinimumWidth);
    const int height = image.height + statusHeight;
    int shownWidth = 0, shownHeight = 0;
    SDL_GetWindowSize(impl.window, &shownWidth, &shownHeight);
    if (shownWidth != width || shownHeight != height) SDL_SetWindowSize(impl.window, width, height);
    SDL_Surface* target = SDL_GetWindowSurface(impl.window);
    if (target == nullptr) return;
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, kBackground.r, kBackground.g, kBackground.b));

    // The picture through a surface over its own bytes: SDL turns them into
    // the window's pixels, as a display would.
    impl.picture = SDL_Rect{(width - image.width) / 2, 0, image.width, image.height};
    if (image.width > 0 && image.height > 0) {
        // The surface borrows image.rows without copying, with a pitch of width times bytes per
        // pixel, so the rows must be packed. It is freed before Show returns, while image is still
        // alive.
        SurfacePointer picture(SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(image.rows.data()), image.width, image.height, 8 * image.BytesPerPixel(),
            image.width * image.BytesPerPixel(), SdlFormatOf(image.kind)));
        if (picture && image.kind == PixelKind::Palette8) {
            // An 8-bit picture needs the frame's palette copied into the surface, with every entry
            // fully opaque.
            SDL_Color colours[ZODUVA_PALETTE_ENTRIES];
            for (int i = 0; i < ZODUVA_PALETTE_ENTRIES; ++i) {
                const RgbQuad& entry = image.palette[static_cast<size_t>(i)];
                colours[i] = SDL_Color{entry.rgbRed, entry.rgbGreen, entry.rgbBlue, 255};
            }
            SDL_SetPaletteColors(picture->format->palette, colours, 0, ZODUVA_PALETTE_ENTRIES);
        }
        if (picture) {
            SDL_Rect at = impl.picture;
            SDL_BlitSurface(picture.get(), nullptr, target, &at);
        }
    }

    // The outlines of the macroblocks the last frame updated.
    const int block = 16 * scale;
    // The map is read row by row, with columns = width / (16 * scale). A 352-pixel picture at
    // scale 2 has 32-pixel blocks and 11 columns, so entry 25 outlines column 3, row 2, at x + 96,
    // y 64. A block reaching past the picture's height ends the loop.
    const int columns = image.width / block;
    for (size_t i = 0; columns > 0 && i < updated.size(); ++i) {
        if (updated[i] == 0) continue;
        const int column = static_cast<int>(i % static_cast<size_t>(columns));
        const int row = static_cast<int>(i / static_cast<size_t>(columns));
        if ((row + 1) * block > image.height) break;
        impl.Outline(target, SDL_Rect{impl.picture.x + column * block, row * block, block, block});
    }

    impl.DrawStatus(target, status, image.height);
    SDL_UpdateWindowSurface(impl.window);
}

std::optional<PlayerKey> PlayerWindow::WaitForKey(double seconds, bool& quit) {
    using Clock = std::chrono::steady_clock;
    // A negative wait counts as zero. The deadline is fixed once, so events that are not keys do
    // not extend it.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        SDL_Event event;
        // With time left it waits up to the remaining milliseconds; with none it only polls, so a
        // zero wait still picks up a key that is already queued.
        const int got = left > 0 ? SDL_WaitEventTimeout(&event, static_cast<int>(left)) : SDL_PollEvent(&event);
        if (got == 0) return std::nullopt;
        if (event.type == SDL_QUIT) {
            quit = true;
            return std::nullopt;
        }
        // When the window is uncovered, its last surface is shown again without repainting.
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            SDL_UpdateWindowSurface(impl_->window);
        }
        if (event.type == SDL_KEYDOWN) {
            if (const auto key = KeyOf(event.key.keysym.sym)) return key;
        }
    }
}

// Copies the window surface into a packed BGR24 image, whatever the window's own pixel layout, and
// writes that image with the PNG writer.
bool PlayerWindow::SaveWindow(const std::string& path, std::string& error) const {
    SDL_Surface* shown = SDL_GetWindowSurface(impl_->window);
    if (shown == nullptr || shown->w <= 0 || shown->h <= 0) {
        error = "no window to save";
        return false;
    }
    FrameImage image;
    image.width = shown->w;
    image.height = shown->h;
    image.kind = PixelKind::Rgb24;
    image.rows.resize(static_cast<size_t>(image.width) * image.height * 3);
    if (SDL_ConvertPixels(image.width, image.height, shown->format->format, shown->pixels, shown->pitch,
                          SDL_PIXELFORMAT_BGR24, image.rows.data(), image.width * 3) != 0) {
        error = std::string("cannot read the window: ") + SDL_GetError();
        return false;
    }
    return WritePng(path, image, error);
}

}  // namespace zoduva_tool
