/* The two icon decoders, libpng and libjpeg-turbo, behind plain C calls: both libraries
   report errors by longjmp, which must never cross a C++ frame. Safe on any thread. */
#ifndef CARVELL_ICON_CODECS_H
#define CARVELL_ICON_CODECS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct icon_codec_limits {
    unsigned max_side;         /* width and height, each */
    unsigned long max_pixels;  /* width * height */
    int max_jpeg_scans;        /* progressive (or multi-scan) JPEG scans */
    long max_decoder_memory;   /* bytes a decoder may allocate for its own work */
};

struct icon_codec_result {
    unsigned char* rgba; /* malloc'd width * height * 4 bytes on success, else NULL */
    int width;
    int height;
    char error[160]; /* why decoding failed; empty on success */
    char warning[160]; /* the first thing the decoder stepped over, such as a known-bad colour profile */
};

/* Each returns 1 and fills rgba, width and height, or returns 0 with the reason in error. */
int icon_decode_png(const unsigned char* bytes, size_t size, const struct icon_codec_limits* limits,
                    struct icon_codec_result* out);
int icon_decode_jpeg(const unsigned char* bytes, size_t size, const struct icon_codec_limits* limits,
                     struct icon_codec_result* out);

#ifdef __cplusplus
}
#endif

#endif
