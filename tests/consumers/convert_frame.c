/*
 * A host built against an installed zoduva32: converts one H.263 key frame
 * (176 x 144) into a 24-bit bitmap through the public header alone, twice,
 * into buffers filled with 0x00 and with 0xFF, and prints a hash of the
 * pixels. The two must agree: every byte of a 176 x 144 picture (whole
 * macroblocks) is written on a key frame.
 *
 *   convert_frame FRAME.263
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zoduva/zoduva32.h>

enum { kWidth = 176, kHeight = 144 };

static int Convert(const uint8_t* frame, uint32_t bytes, uint8_t fill, uint8_t* pixels, uint32_t* size) {
    BitmapInfoHeader source = {40, kWidth, kHeight, 1, 24, ZODUVA_FOURCC_H263, 0, 0, 0, 0, 0};
    BitmapInfoHeader target = {40, kWidth, kHeight, 1, 24, 0, 0, 0, 0, 0, 0};
    int16_t status;
    source.biSizeImage = bytes;
    source.biYPelsPerMeter = ZODUVA_DISPLAY_SHOW;
    memset(pixels, fill, ZODUVA_BITMAP_BYTES(kWidth, kHeight, 24));
    status = DecFrame(&source, &target, frame, pixels);
    CloseFrameDecoder();
    *size = target.biSizeImage;
    return status;
}

static uint64_t Hash(const uint8_t* bytes, size_t count) {
    uint64_t hash = 14695981039346656037ULL;
    size_t i;
    for (i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

int main(int argc, char** argv) {
    static uint8_t frame[32767];
    static uint8_t first[ZODUVA_BITMAP_BYTES(kWidth, kHeight, 24)], second[sizeof first];
    FILE* file;
    size_t bytes;
    uint32_t size = 0;
    int status;
    if (argc != 2 || (file = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "usage: convert_frame FRAME.263\n");
        return 2;
    }
    bytes = fread(frame, 1, sizeof frame, file);
    fclose(file);
    status = Convert(frame, (uint32_t)bytes, 0x00, first, &size);
    if (status != ZODUVA_STATUS_PICTURE) {
        fprintf(stderr, "DecFrame returned %d\n", status);
        return 1;
    }
    if (Convert(frame, (uint32_t)bytes, 0xFF, second, &size) != ZODUVA_STATUS_PICTURE ||
        memcmp(first, second, sizeof first) != 0 || size != sizeof first) {
        fprintf(stderr, "the key frame did not fill the bitmap\n");
        return 1;
    }
    printf("converted %d x %d, %u bytes, hash %016llx\n", kWidth, kHeight, size,
           (unsigned long long)Hash(first, sizeof first));
    return 0;
}
