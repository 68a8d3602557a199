/*
 * zoduva_example: the smallest Windows host of ZODUVA32.DLL. It reads the
 * frames of a raw H.263 file (.263) or of an AVI file holding an "H263" or
 * "UNDR" video stream, hands each to DecFrame, and writes every converted
 * frame as a 24-bit BMP file.
 *
 *   zoduva_example INPUT OUTDIR [FRAMES]
 *
 * OUTDIR\00001.bmp is the first frame, and so on; FRAMES stops after that
 * many input frames. ZODUVA32.DLL and its codec modules are loaded from the
 * directory this program is in (Windows looks there first).
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zoduva/zoduva32.h"

typedef int16_t(ZODUVA_CALL* DecFrameFunction)(BitmapInfoHeader*, BitmapInfoHeader*, const uint8_t*, uint8_t*);
typedef int16_t(ZODUVA_CALL* CloseFunction)(void);

/* The input, read whole, and where its frames are. */
typedef struct Input {
    uint8_t* bytes;
    size_t size;
    uint32_t fourcc;
    int32_t width;
    int32_t height;
    size_t* offsets; /* frame i: bytes + offsets[i], lengths[i] bytes */
    size_t* lengths;
    size_t frames;
} Input;

static uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static int AddFrame(Input* input, size_t offset, size_t length) {
    if ((input->frames & (input->frames + 1)) == 0 || input->offsets == NULL) {
        size_t capacity = (input->frames + 1) * 2;
        size_t* offsets = realloc(input->offsets, capacity * sizeof *offsets);
        size_t* lengths = offsets != NULL ? realloc(input->lengths, capacity * sizeof *lengths) : NULL;
        if (offsets == NULL || lengths == NULL) return 0;
        input->offsets = offsets;
        input->lengths = lengths;
    }
    input->offsets[input->frames] = offset;
    input->lengths[input->frames] = length;
    input->frames++;
    return 1;
}

/* A raw H.263 stream: pictures start at byte-aligned picture start codes
 * (0000 0000 0000 0000 1000 00). The first picture header gives the size:
 * the standard source formats sub-QCIF, QCIF and CIF. */
static int ReadRawH263(Input* input) {
    static const int32_t kSizes[4][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}};
    size_t start = 0, i;
    int found = 0;
    for (i = 0; i + 2 < input->size; ++i) {
        if (input->bytes[i] != 0 || input->bytes[i + 1] != 0 || (input->bytes[i + 2] & 0xFC) != 0x80) continue;
        if (found && !AddFrame(input, start, i - start)) return 0;
        start = i;
        found = 1;
    }
    if (!found || !AddFrame(input, start, input->size - start)) return 0;
    if (input->lengths[0] < 5) return 0;
    {
        /* Source format: bits 35 to 37 of the header (byte 4, bits 4..2). */
        int format = (input->bytes[input->offsets[0] + 4] >> 2) & 7;
        if (format < 1 || format > 3) {
            fprintf(stderr, "only sub-QCIF, QCIF and CIF raw H.263 is read here; put other sizes in an AVI\n");
            return 0;
        }
        input->width = kSizes[format][0];
        input->height = kSizes[format][1];
    }
    input->fourcc = ZODUVA_FOURCC_H263;
    return 1;
}

/* An AVI file: the video stream's size and FourCC from its format chunk
 * (a BITMAPINFOHEADER), its frames from the '##dc' and '##db' chunks of the
 * 'movi' list. */
static int ReadAviChunks(Input* input, size_t at, size_t end) {
    while (at + 8 <= end) {
        const uint8_t* chunk = input->bytes + at;
        size_t length = Le32(chunk + 4);
        if (length > end - at - 8) return 0;
        if (memcmp(chunk, "LIST", 4) == 0 && length >= 4) {
            if (!ReadAviChunks(input, at + 12, at + 8 + length)) return 0;
        } else if (memcmp(chunk, "strf", 4) == 0 && length >= 20 && input->fourcc == 0) {
            input->width = (int32_t)Le32(chunk + 12);
            input->height = (int32_t)Le32(chunk + 16);
            input->fourcc = Le32(chunk + 24);
        } else if ((chunk[2] == 'd' && (chunk[3] == 'c' || chunk[3] == 'b')) && length > 0) {
            if (!AddFrame(input, at + 8, length)) return 0;
        }
        at += 8 + length + (length & 1);
    }
    return 1;
}

static int ReadInput(const char* path, Input* input) {
    FILE* file = fopen(path, "rb");
    long size;
    memset(input, 0, sizeof *input);
    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) <= 0 || fseek(file, 0, SEEK_SET) != 0) {
        if (file != NULL) fclose(file);
        return 0;
    }
    input->size = (size_t)size;
    input->bytes = malloc(input->size);
    if (input->bytes == NULL || fread(input->bytes, 1, input->size, file) != input->size) {
        fclose(file);
        return 0;
    }
    fclose(file);
    if (input->size >= 12 && memcmp(input->bytes, "RIFF", 4) == 0 && memcmp(input->bytes + 8, "AVI ", 4) == 0) {
        return ReadAviChunks(input, 12, input->size) && input->frames > 0 && input->fourcc != 0;
    }
    return ReadRawH263(input);
}

/* A bottom-up 24-bit BMP of the top-down rows the library wrote. */
static int WriteBmp(const char* path, const uint8_t* pixels, int32_t width, int32_t height) {
    const uint32_t rowBytes = (uint32_t)width * 3, stride = (rowBytes + 3) & ~3u;
    const uint32_t imageBytes = stride * (uint32_t)height, offBits = 14 + 40;
    uint8_t header[54] = {'B', 'M'};
    static const uint8_t padding[3] = {0, 0, 0};
    uint32_t values[] = {offBits + imageBytes, 0, offBits};
    int32_t y, i;
    FILE* file = fopen(path, "wb");
    if (file == NULL) return 0;
    for (i = 0; i < 3; ++i) memcpy(header + 2 + 4 * i, &values[i], 4);
    {
        BitmapInfoHeader info;
        memset(&info, 0, sizeof info);
        info.biSize = 40;
        info.biWidth = width;
        info.biHeight = height;
        info.biPlanes = 1;
        info.biBitCount = 24;
        info.biSizeImage = imageBytes;
        memcpy(header + 14, &info, 40); /* little-endian, as on disk */
    }
    fwrite(header, 1, sizeof header, file);
    for (y = height - 1; y >= 0; --y) {
        fwrite(pixels + (size_t)y * rowBytes, 1, rowBytes, file);
        fwrite(padding, 1, stride - rowBytes, file);
    }
    return fclose(file) == 0;
}

int main(int argc, char** argv) {
    Input input;
    HMODULE library;
    DecFrameFunction decFrame;
    CloseFunction closeFrameDecoder;
    BitmapInfoHeader source;
    BitmapInfoHeader target;
    uint8_t* pixels;
    size_t i, limit, written = 0, rejected = 0;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: zoduva_example INPUT OUTDIR [FRAMES]\n");
        return 2;
    }
    if (!ReadInput(argv[1], &input)) {
        fprintf(stderr, "%s: no H.263 or UNDR frames found\n", argv[1]);
        return 1;
    }
    limit = argc == 4 ? (size_t)strtoul(argv[3], NULL, 10) : input.frames;
    if (limit > input.frames) limit = input.frames;

    library = LoadLibraryA("ZODUVA32.DLL");
    decFrame = library != NULL ? (DecFrameFunction)(void (*)(void))GetProcAddress(library, "DecFrame") : NULL;
    closeFrameDecoder = library != NULL ? (CloseFunction)(void (*)(void))GetProcAddress(library, "CloseFrameDecoder") : NULL;
    if (decFrame == NULL || closeFrameDecoder == NULL) {
        fprintf(stderr, "cannot load ZODUVA32.DLL\n");
        return 1;
    }
    CreateDirectoryA(argv[2], NULL);

    /* The stream: its size and FourCC; the bitmap: 24-bit, the same size.
     * The buffer lives for the whole stream (only changed macroblocks are
     * written into it). */
    memset(&source, 0, sizeof source);
    source.biSize = 40;
    source.biWidth = input.width;
    source.biHeight = input.height;
    source.biCompression = input.fourcc;
    memset(&target, 0, sizeof target);
    target.biSize = 40;
    target.biWidth = input.width;
    target.biHeight = input.height;
    target.biPlanes = 1;
    target.biBitCount = 24;
    pixels = calloc(1, ZODUVA_BITMAP_BYTES(input.width, input.height, 24));
    if (pixels == NULL) return 1;

    for (i = 0; i < limit; ++i) {
        int16_t status;
        source.biSizeImage = (uint32_t)input.lengths[i];
        status = decFrame(&source, &target, input.bytes + input.offsets[i], pixels);
        if (status >= 0 && status < ZODUVA_STATUS_NO_PICTURE_MIN) {
            char path[MAX_PATH];
            snprintf(path, sizeof path, "%s\\%05u.bmp", argv[2], (unsigned)(written + 1));
            if (!WriteBmp(path, pixels, input.width, input.height)) {
                fprintf(stderr, "cannot write %s\n", path);
                return 1;
            }
            ++written;
        } else if (status < 0) {
            ++rejected;
        }
    }
    closeFrameDecoder();
    printf("%u frames written, %u rejected\n", (unsigned)written, (unsigned)rejected);
    return written > 0 ? 0 : 1;
}
