// The player's window (SDL2): the library's picture exactly as the buffer
// holds it, shown through an SDL surface of the buffer's own pixel format
// (8-bit indexed with the library's palette, RGB555, RGB565, B G R), an
// optional outline of the macroblocks the last frame updated, and a status
// line below the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_image.h"

namespace zoduva_tool {

enum class PlayerKey {
    Pause,        // space
    Step,         // .
    Back,         // left: 1 s back
    Forward,      // right: 1 s on
    BackLong,     // down: 10 s back
    ForwardLong,  // up: 10 s on
    Format,       // f
    Zoom,         // z
    LevelUp,      // +
    LevelDown,    // -
    Overlay,      // m
    Quit,         // q, Escape
};

// Keys by the names --keys takes: space . left right up down f z + - m q,
// separated by commas.
bool ParsePlayerKeys(const std::string& list, std::vector<PlayerKey>& keys, std::string& error);

class PlayerWindow {
public:
    // Null with a one-line message when no window can be opened.
    static std::unique_ptr<PlayerWindow> Open(const std::string& title, std::string& error);
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

    // Draws image (scale 1 or 2 of the picture; updated: one byte per
    // macroblock of the picture, 1 for outlined, or empty for none) and the
    // status text (lines separated by '\n'). The window follows the size.
    void Show(const FrameImage& image, const std::vector<uint8_t>& updated, int32_t scale, const std::string& status);

    // Waits up to seconds for a key the player knows. Sets quit when the
    // window is closed.
    std::optional<PlayerKey> WaitForKey(double seconds, bool& quit);

    // The window's content as shown (picture, outlines, status line) as a
    // PNG.
    bool SaveWindow(const std::string& path, std::string& error) const;

    // The colour of the macroblock outlines (red, green, blue).
    static constexpr uint8_t kOutline[3] = {255, 0, 255};
    // The window is at least this wide, so that the status line fits beside
    // a small picture. The picture sits at the top, in the middle: columns
    // (width - picture width) / 2 on; the status line below it.
    static constexpr int kMinimumWidth = 360;

    struct Impl;

private:
    PlayerWindow() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zoduva_tool
