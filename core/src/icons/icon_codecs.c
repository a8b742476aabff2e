/* Server icons through libpng and libjpeg-turbo. Both report a fatal error by longjmp back
   to the setjmp here, so no C++ frame lies between the two; every allocation made after
   setjmp is held in a volatile pointer and released on both paths. */
#include "icon_codecs.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

static void set_error(struct icon_codec_result* out, const char* prefix, const char* message) {
    snprintf(out->error, sizeof out->error, "%s%s", prefix, message && *message ? message : "unknown error");
}

static int fits(unsigned long width, unsigned long height, const struct icon_codec_limits* limits) {
    return width > 0 && height > 0 && width <= limits->max_side && height <= limits->max_side &&
           width * height <= limits->max_pixels;
}

static void refuse_size(struct icon_codec_result* out, unsigned long width, unsigned long height) {
    snprintf(out->error, sizeof out->error, "%lux%lu pixels is larger than an icon may be", width, height);
}

/* ---- PNG ---- */

/* libpng's progressive reader: fed the whole icon at once, it hands over rows as they
   inflate and stops inflating one row after the picture is full. (The pull reader, asked
   for the whole picture, inflates everything after it to check the stream's end: with a
   compressed stream of zeros that is a thousand times the file's size.) */
struct png_decode {
    const struct icon_codec_limits* limits;
    struct icon_codec_result* out;
    long memory_left;          /* what libpng may still allocate */
    unsigned char* rgba;       /* the picture, width * height * 4 bytes */
    png_uint_32 width, height;
    int complete;              /* IEND reached */
};

/* Every allocation libpng makes is counted against the memory limit; a size header lets
   the free side give it back. */
typedef union {
    size_t size;
    max_align_t align;
} png_block_header;

static png_voidp png_counted_malloc(png_structp png, png_alloc_size_t size) {
    struct png_decode* decode = (struct png_decode*)png_get_mem_ptr(png);
    if (size > (png_alloc_size_t)decode->memory_left) return NULL; /* libpng turns this into "Out of memory" */
    png_block_header* block = (png_block_header*)malloc(sizeof(png_block_header) + size);
    if (!block) return NULL;
    block->size = size;
    decode->memory_left -= (long)size;
    return block + 1;
}

static void png_counted_free(png_structp png, png_voidp pointer) {
    if (!pointer) return;
    png_block_header* block = (png_block_header*)pointer - 1;
    struct png_decode* decode = (struct png_decode*)png_get_mem_ptr(png);
    if (decode) decode->memory_left += (long)block->size;
    free(block);
}

static void png_fail(png_structp png, png_const_charp message) {
    struct png_decode* decode = (struct png_decode*)png_get_error_ptr(png);
    if (!decode->out->error[0]) set_error(decode->out, "broken PNG: ", message);
    png_longjmp(png, 1);
}

/* Two warnings end the decode: libpng refuses sides past its user limits with a warning
   that says so (then an error that does not), and pixel data that goes on after the
   picture is full is malformed. Any other is something libpng steps over, such as a colour
   profile it knows to be slightly wrong: the first is kept to be logged. */
static void png_note_warning(png_structp png, png_const_charp message) {
    struct png_decode* decode = (struct png_decode*)png_get_error_ptr(png);
    if (!message) return;
    if (strstr(message, "exceeds user limit")) {
        set_error(decode->out, "PNG picture larger than an icon may be: ", message);
        return;
    }
    if (strstr(message, "Extra compressed data")) {
        snprintf(decode->out->error, sizeof decode->out->error, "PNG pixel data inflates past the picture's size");
        png_longjmp(png, 1);
    }
    if (!decode->out->warning[0]) snprintf(decode->out->warning, sizeof decode->out->warning, "%s", message);
}

static void png_header_read(png_structp png, png_infop info) {
    struct png_decode* decode = (struct png_decode*)png_get_progressive_ptr(png);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!fits(width, height, decode->limits)) {
        refuse_size(decode->out, width, height);
        png_longjmp(png, 1);
    }
    const int colour = png_get_color_type(png, info);
    png_set_expand(png); /* palette and low-depth grey to 8 bits; tRNS to alpha */
    png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER); /* only where there is no alpha yet */
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)width * 4) png_error(png, "unexpected row layout");
    /* Zeroed: an interlaced picture's passes combine into what is already there. */
    decode->rgba = (unsigned char*)calloc((size_t)width * height, 4);
    if (!decode->rgba) png_error(png, "out of memory");
    decode->width = width;
    decode->height = height;
}

static void png_row_read(png_structp png, png_bytep row, png_uint_32 number, int pass) {
    (void)pass;
    struct png_decode* decode = (struct png_decode*)png_get_progressive_ptr(png);
    if (!row || !decode->rgba || number >= decode->height) return;
    png_progressive_combine_row(png, decode->rgba + (size_t)number * decode->width * 4, row);
}

static void png_end_read(png_structp png, png_infop info) {
    (void)info;
    ((struct png_decode*)png_get_progressive_ptr(png))->complete = 1;
}

int icon_decode_png(const unsigned char* bytes, size_t size, const struct icon_codec_limits* limits,
                    struct icon_codec_result* out) {
    memset(out, 0, sizeof *out);
    /* Reached from the longjmp too: only memory, never a register, carries its state. */
    static const struct png_decode fresh;
    struct png_decode* decode = (struct png_decode*)malloc(sizeof *decode);
    if (!decode) {
        set_error(out, "", "out of memory");
        return 0;
    }
    *decode = fresh;
    decode->limits = limits;
    decode->out = out;
    decode->memory_left = limits->max_decoder_memory;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, decode, png_fail, png_note_warning, decode,
                                               png_counted_malloc, png_counted_free);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        if (!out->error[0]) set_error(out, "", "out of memory");
        free(decode->rgba);
        png_destroy_read_struct(&png, info ? &info : NULL, NULL);
        free(decode);
        return 0;
    }
    /* Bounds of libpng's own: the picture's sides, how many ancillary chunks it keeps, and
       how large one may grow (compressed text and colour profiles inflate). */
    png_set_user_limits(png, limits->max_side, limits->max_side);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 256 * 1024);
    png_set_benign_errors(png, 1); /* as libpng reads by default: what it can step over is a warning */
    png_set_progressive_read_fn(png, decode, png_header_read, png_row_read, png_end_read);
    png_process_data(png, info, (png_bytep)bytes, size);
    if (!decode->complete) {
        const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
        if (width != 0 && !fits(width, height, limits)) {  /* a header with no pixel data after it */
            refuse_size(out, width, height);
            png_longjmp(png, 1);
        }
        png_error(png, decode->rgba ? "data ends before the picture does" : "data ends early");
    }

    png_destroy_read_struct(&png, &info, NULL);
    out->rgba = decode->rgba;
    out->width = (int)decode->width;
    out->height = (int)decode->height;
    free(decode);
    return 1;
}

/* ---- JPEG ---- */

struct jpeg_failure {
    struct jpeg_error_mgr mgr; /* first: libjpeg hands back a pointer to it */
    jmp_buf jump;
    struct icon_codec_result* out;
};

/* Counts the scans as the decoder reads them: a progressive file may repeat empty scans
   without end, and each one walks the whole picture again. */
struct scan_limit {
    struct jpeg_progress_mgr mgr; /* first, as above */
    int max_scans;
};

static void jpeg_fail(j_common_ptr cinfo) {
    struct jpeg_failure* failure = (struct jpeg_failure*)cinfo->err;
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    set_error(failure->out, "broken JPEG: ", message);
    longjmp(failure->jump, 1);
}

static void jpeg_quiet(j_common_ptr cinfo) { (void)cinfo; }

static void jpeg_refuse(struct jpeg_failure* failure, const char* message) {
    set_error(failure->out, "broken JPEG: ", message);
    longjmp(failure->jump, 1);
}

static void jpeg_check_scans(j_common_ptr cinfo) {
    const struct scan_limit* limit = (const struct scan_limit*)cinfo->progress;
    const j_decompress_ptr decoder = (j_decompress_ptr)cinfo;
    if (decoder->input_scan_number > limit->max_scans) {
        struct jpeg_failure* failure = (struct jpeg_failure*)cinfo->err;
        snprintf(failure->out->error, sizeof failure->out->error, "JPEG with more than %d scans", limit->max_scans);
        longjmp(failure->jump, 1);
    }
}

/* CMYK rows, in place: Adobe's encoders store the inks inverted. */
static void cmyk_to_rgba(unsigned char* row, JDIMENSION width, int inverted) {
    for (JDIMENSION x = 0; x < width; ++x) {
        unsigned char* p = row + 4 * (size_t)x;
        const unsigned c = inverted ? p[0] : 255u - p[0], m = inverted ? p[1] : 255u - p[1];
        const unsigned y = inverted ? p[2] : 255u - p[2], k = inverted ? p[3] : 255u - p[3];
        p[0] = (unsigned char)(c * k / 255);
        p[1] = (unsigned char)(m * k / 255);
        p[2] = (unsigned char)(y * k / 255);
        p[3] = 255;
    }
}

int icon_decode_jpeg(const unsigned char* bytes, size_t size, const struct icon_codec_limits* limits,
                     struct icon_codec_result* out) {
    memset(out, 0, sizeof *out);
    struct jpeg_decompress_struct cinfo;
    struct jpeg_failure failure;
    struct scan_limit scans;
    unsigned char* volatile rgba = NULL;
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpeg_fail;
    failure.mgr.output_message = jpeg_quiet; /* warnings about damaged data: decode what is there */
    failure.out = out;
    if (setjmp(failure.jump)) {
        free(rgba);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    /* Past this the decoder would need a backing store for its whole-picture buffers, which
       this build does not have: it fails instead of growing. */
    cinfo.mem->max_memory_to_use = limits->max_decoder_memory;
    scans.mgr.progress_monitor = jpeg_check_scans;
    scans.max_scans = limits->max_jpeg_scans;
    cinfo.progress = &scans.mgr;
    jpeg_mem_src(&cinfo, bytes, (unsigned long)size);

    jpeg_read_header(&cinfo, TRUE);
    if (!fits(cinfo.image_width, cinfo.image_height, limits)) {
        refuse_size(out, cinfo.image_width, cinfo.image_height);
        longjmp(failure.jump, 1);
    }
    const int cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const JDIMENSION width = cinfo.output_width, height = cinfo.output_height;
    if (cinfo.output_components != 4 || !fits(width, height, limits)) jpeg_refuse(&failure, "unexpected output layout");

    rgba = (unsigned char*)malloc((size_t)width * height * 4);
    if (!rgba) jpeg_refuse(&failure, "out of memory");
    while (cinfo.output_scanline < height) {
        unsigned char* row = rgba + (size_t)cinfo.output_scanline * width * 4;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) jpeg_refuse(&failure, "no rows decoded");
        if (cmyk) cmyk_to_rgba(row, width, cinfo.saw_Adobe_marker);
    }
    /* The picture is complete; whatever follows it is never read. */
    jpeg_destroy_decompress(&cinfo);
    out->rgba = rgba;
    out->width = (int)width;
    out->height = (int)height;
    return 1;
}
