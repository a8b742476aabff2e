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

struct png_input {
    const unsigned char* bytes;
    size_t size;
    size_t pos;
    png_infop info;
    const struct icon_codec_limits* limits;
    struct icon_codec_result* out;
};

/* Every allocation libpng makes is counted against the memory limit; a size header
   lets the free side give it back. */
struct png_budget {
    struct icon_codec_result* out;
    long left;
};

typedef union {
    size_t size;
    max_align_t align;
} png_block_header;

static png_voidp png_counted_malloc(png_structp png, png_alloc_size_t size) {
    struct png_budget* budget = (struct png_budget*)png_get_mem_ptr(png);
    if (size > (png_alloc_size_t)budget->left) return NULL; /* libpng turns this into "Out of memory" */
    png_block_header* block = (png_block_header*)malloc(sizeof(png_block_header) + size);
    if (!block) return NULL;
    block->size = size;
    budget->left -= (long)size;
    return block + 1;
}

static void png_counted_free(png_structp png, png_voidp pointer) {
    if (!pointer) return;
    png_block_header* block = (png_block_header*)pointer - 1;
    struct png_budget* budget = (struct png_budget*)png_get_mem_ptr(png);
    if (budget) budget->left += (long)block->size;
    free(block);
}

static void png_fail(png_structp png, png_const_charp message) {
    struct png_budget* budget = (struct png_budget*)png_get_error_ptr(png);
    if (!budget->out->error[0]) set_error(budget->out, "broken PNG: ", message);
    png_longjmp(png, 1);
}

/* libpng refuses sides past its user limits with a warning that says so, then an error
   that does not: the warning keeps the reason. */
static void png_note_warning(png_structp png, png_const_charp message) {
    struct png_budget* budget = (struct png_budget*)png_get_error_ptr(png);
    if (message && strstr(message, "exceeds user limit"))
        set_error(budget->out, "PNG picture larger than an icon may be: ", message);
}

static void png_read_input(png_structp png, png_bytep data, size_t length) {
    struct png_input* input = (struct png_input*)png_get_io_ptr(png);
    /* The header has been read once it has a width: check the area before reading on. */
    const png_uint_32 width = png_get_image_width(png, input->info), height = png_get_image_height(png, input->info);
    if (width != 0 && !fits(width, height, input->limits)) {
        refuse_size(input->out, width, height);
        png_longjmp(png, 1);
    }
    if (length > input->size - input->pos) png_error(png, "data ends early");
    memcpy(data, input->bytes + input->pos, length);
    input->pos += length;
}

int icon_decode_png(const unsigned char* bytes, size_t size, const struct icon_codec_limits* limits,
                    struct icon_codec_result* out) {
    memset(out, 0, sizeof *out);
    struct png_input input = {bytes, size, 0, NULL, limits, out};
    struct png_budget budget = {out, limits->max_decoder_memory};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &budget, png_fail, png_note_warning, &budget,
                                               png_counted_malloc, png_counted_free);
    if (!png) {
        set_error(out, "", "out of memory");
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    input.info = info;
    unsigned char* volatile rgba = NULL;
    png_bytepp volatile rows = NULL;
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!out->error[0]) set_error(out, "", "out of memory");
        free(rows);
        free(rgba);
        png_destroy_read_struct(&png, info ? &info : NULL, NULL);
        return 0;
    }
    /* Bounds of libpng's own: the picture's sides, how many ancillary chunks it keeps, and
       how large one may grow (compressed text and colour profiles inflate). */
    png_set_user_limits(png, limits->max_side, limits->max_side);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 256 * 1024);
    /* Pixel data past the picture's end is an error, not a warning: nothing of it is inflated. */
    png_set_benign_errors(png, 0);
    png_set_read_fn(png, &input, png_read_input);

    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!fits(width, height, limits)) {
        refuse_size(out, width, height);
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

    rgba = (unsigned char*)malloc((size_t)width * height * 4);
    rows = (png_bytepp)malloc(sizeof(png_bytep) * height);
    if (!rgba || !rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba + (size_t)y * width * 4;
    png_read_image(png, rows);

    free(rows);
    png_destroy_read_struct(&png, &info, NULL);
    out->rgba = rgba;
    out->width = (int)width;
    out->height = (int)height;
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
