#pragma once

namespace zoduva_tool {

inline constexpr const char* kMainUsage =
    "usage: zoduva COMMAND [options]\n"
    "\n"
    "Decodes H.263 and UNDR video through the zoduva32 library.\n"
    "\n"
    "commands:\n"
    "  convert INPUT -o OUTPUT   convert a video into images, an animation or a video\n"
    "  encode INPUT -o OUT.avi   make an UNDR stream from any video\n"
    "  demo [--out DIR]          run on the sample clip that ships with zoduva\n"
    "  bench INPUT               frames per second, decoding alone and with each output format\n"
    "\n"
    "  zoduva COMMAND --help     options of a command\n"
    "  zoduva --version\n";

inline constexpr const char* kConvertUsage =
    "usage: zoduva convert INPUT -o OUTPUT [options]\n"
    "\n"
    "INPUT is any file holding an H.263 or UNDR video stream (raw .263, AVI,\n"
    "MOV/MP4/3GP, MKV). OUTPUT is either a pattern with a frame number, one image\n"
    "per frame (frames/%05d.png, frames/%05d.bmp), or one .gif, .apng, .mkv or\n"
    ".mp4 file.\n"
    "\n"
    "options:\n"
    "  --bpp 8|16|24       output bits per pixel (default 24; 8 is dithered palette)\n"
    "  --rgb565            16-bit as RGB565 (the first frame of a stream is RGB555)\n"
    "  --zoom              output at twice the picture size\n"
    "  --top-down          pass a negative target height\n"
    "  --level N           requested layer of layered frames (1 to 127, default 1)\n"
    "  --display-mode N    the library's display mode (default 0)\n"
    "  --frames N          stop after N input frames\n"
    "  --raw FILE          append the whole output buffer to FILE after every frame\n"
    "  --quiet             no progress bar, no summary\n";

inline constexpr const char* kEncodeUsage =
    "usage: zoduva encode INPUT -o OUTPUT.avi [--layers N] [--quality Q] [--frames N] [--quiet]\n"
    "\n"
    "Makes an UNDR stream (FourCC \"UNDR\") from any video libavformat reads.\n"
    "Pictures larger than 352 x 288 are scaled down to fit.\n"
    "\n"
    "  --quality Q   quantiser index 0 (lossless) to 31 (default 4)\n"
    "  --layers N    layered frames of N layers (2 to 12) at rising quality\n";

inline constexpr const char* kDemoUsage =
    "usage: zoduva demo [--out DIR] [--quiet]\n"
    "\n"
    "Decodes the sample clip that ships with zoduva and writes, into DIR\n"
    "(default demo-output): demo.gif, the 8-bit dithered output as an animation,\n"
    "and contact-sheet.png, one frame in every output format and at 2x.\n";

inline constexpr const char* kBenchUsage =
    "usage: zoduva bench INPUT [--frames N]\n"
    "\n"
    "Frames per second for decoding alone and for decoding plus conversion in\n"
    "each output format, with the share of macroblocks updated per frame.\n";

}  // namespace zoduva_tool
