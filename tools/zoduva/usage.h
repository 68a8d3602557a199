/*
 * Help texts for the tool and each of its commands. Each is an inline constexpr pointer to one
 * string literal, so every translation unit shares one definition. The adjacent literals join into
 * a single string at compile time, and each text ends with a newline.
 */
#pragma once

namespace zoduva_tool {

// The top-level text names five commands. Each of them has its own text below, which the closing
// lines point the user to through COMMAND --help.
inline constexpr const char* kMainUsage =
    "usage: zoduva COMMAND [options]\n"
    "\n"
    "Decodes H.263 and UNDR video through the zoduva32 library.\n"
    "\n"
    "commands:\n"
    "  convert INPUT -o OUTPUT   convert a video into images, an animation or a video\n"
    "  encode INPUT -o OUT.avi   make an UNDR stream (AVI or .mkv) from any video\n"
    "  demo [--out DIR]          run on the sample clip that ships with zoduva\n"
    "  bench INPUT               frames per second, decoding alone and with each output format\n"
    "  info FILE [--json]        what a file holds: codec, picture size, frames, key frames, layers\n"
    "\n"
    "  zoduva COMMAND --help     options of a command\n"
    "  zoduva --version\n";

// The convert text describes three kinds of OUTPUT: a numbered pattern, one animation or video
// file, and - for raw frames. It also gives the byte layout each --bpp value produces, so any
// change to the outputs or options must be made here as well.
inline constexpr const char* kConvertUsage =
    "usage: zoduva convert INPUT -o OUTPUT [options]\n"
    "\n"
    "INPUT is any file holding an H.263 or UNDR video stream (raw .263, AVI,\n"
    "MOV/MP4/3GP, MKV), or - for standard input. OUTPUT is one of:\n"
    "  a pattern with a frame number, one image per frame: frames/%05d.png,\n"
    "    frames/%05d.bmp (%5d pads with spaces, %d not at all)\n"
    "  one .gif, .apng, .mkv or .mp4 file\n"
    "  - for raw frames on standard output, top row first: bgr24 for --bpp 24\n"
    "    and 8, rgb555le or rgb565le for --bpp 16 (ffmpeg -f rawvideo)\n"
    "Directories of an output are made as needed; outputs appear only when\n"
    "complete, and an interrupted run leaves no temporary file. Animations and\n"
    "videos keep the input's timestamps: a frame the decoder rejects shows the\n"
    "picture before it again, and a picture whose size changes is centred in\n"
    "the size of the first (cut or padded with black).\n"
    "\n"
    "options:\n"
    "  --bpp 8|16|24       output bits per pixel (default 24; 8 is dithered palette)\n"
    "  --rgb565            16-bit as RGB565 (the first frame of a stream is RGB555)\n"
    "  --zoom              output at twice the picture size; each row the library\n"
    "                      leaves to the host repeats the row above\n"
    "  --scanlines         with --zoom, keep those rows as the library left them\n"
    "  --top-down          pass a negative target height\n"
    "  --level N           requested layer of layered frames (1 to 127, default 1)\n"
    "  --display-mode N    the library's display mode (default 0)\n"
    "  --frames N          stop after N input frames\n"
    "  --raw FILE          append the library's whole output buffer to FILE after\n"
    "                      every converted frame, byte for byte\n"
    "  -n                  never overwrite an existing file (default: overwrite)\n"
    "  --quiet             no progress line, no summary\n"
    "Options take their value as --bpp 16 or --bpp=16. Exits 1 when no frame\n"
    "could be converted.\n";

// The encode text gives the format's size limits of 32767 bytes a frame or layer and 65535 a
// layered frame, and the 352 x 288 cap. The info text repeats these figures, so the two must be
// kept in step.
inline constexpr const char* kEncodeUsage =
    "usage: zoduva encode INPUT -o OUTPUT [--layers N] [--quality Q] [--frames N] [--quiet]\n"
    "\n"
    "Makes an UNDR stream (FourCC \"UNDR\") from any video libavformat reads, in\n"
    "AVI (OUTPUT.avi) or Matroska (OUTPUT.mkv). Pictures larger than 352 x 288 are\n"
    "scaled down to fit.\n"
    "\n"
    "  --quality Q   quantiser index 0 (lossless) to 31 (default 4)\n"
    "  --layers N    layered frames of N layers (2 to 12) at rising quality: the\n"
    "                last at Q, each one before it 3 steps coarser\n"
    "  --frames N    stop after N frames\n"
    "  --quiet       no progress bar, no summary\n"
    "\n"
    "A frame over the format's limits at the asked quality (32767 bytes a frame\n"
    "or layer, 65535 a layered frame) is coded with the next coarser quantiser\n"
    "until it fits, in layered frames the finest layers first; the summary counts\n"
    "those frames. Only a frame that fits at no quality is an error.\n";

// The demo text names both files written into DIR, so a file added to the demo output needs a
// mention here.
inline constexpr const char* kDemoUsage =
    "usage: zoduva demo [--out DIR] [--quiet]\n"
    "\n"
    "Decodes the sample clip that ships with zoduva and writes, into DIR\n"
    "(default demo-output): demo.gif, the 8-bit dithered output as an animation,\n"
    "and contact-sheet.png, one frame in every output format and at 2x.\n";

// bench takes INPUT like convert, and --frames is its only option.
inline constexpr const char* kBenchUsage =
    "usage: zoduva bench INPUT [--frames N]\n"
    "\n"
    "Frames per second for decoding alone and for decoding plus conversion in\n"
    "each output format, with the share of macroblocks updated per frame; for\n"
    "H.263, FFmpeg's own decode plus a libswscale conversion of every whole\n"
    "picture beside them.\n";

// info repeats the 352 x 288 limit and the 32767-byte frame size from the encode text. It numbers
// frames from 1 to match convert's image numbering.
inline constexpr const char* kInfoUsage =
    "usage: zoduva info FILE [--json]\n"
    "\n"
    "Reads every packet of FILE's H.263 or UNDR stream and tells: the container,\n"
    "the codec and its FourCC, the picture size (and whether zoduva converts it:\n"
    "up to 352 x 288), the frame count, rate and duration from the timestamps,\n"
    "the key frames, the largest frame and how many are over 32767 bytes (which\n"
    "only codec modules with DEC_FrameEx take), and for layered frames each\n"
    "layer's sizes, frame types and quality indices. Notes say where the\n"
    "container's header disagrees with the stream. Frames count from 1, as\n"
    "convert numbers its images.\n"
    "\n"
    "  --json   one JSON object instead, for scripts\n";

}  // namespace zoduva_tool
