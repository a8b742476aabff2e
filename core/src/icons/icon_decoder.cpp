/*
 * Turns the raw bytes of an icon into RGBA pixels, or into a reason why it is not shown.
 * decode_icon checks the byte count, picks a decoder by the leading signature bytes and calls the
 * C codecs with limits built from the kMax constants. A refusal comes back as a DecodedIcon with
 * its error filled. On success the codec's malloc'd buffer is copied into the result and freed
 * here.
 */
#include "carvell/core/icon_decoder.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "icon_codecs.h"

namespace icons {

namespace {

// One counter per thread, so it needs no lock, and a thread sees only the decodes it ran itself.
thread_local std::uint64_t t_decodes = 0;

DecodedIcon refused(std::string why) {
    DecodedIcon result;
    result.error = std::move(why);
    return result;
}

// The size test comes first, so memcmp never reads past the end of a short buffer.
bool starts_with(const unsigned char* bytes, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view kJpegSignature("\xFF\xD8\xFF", 3);  // SOI, then the next marker

// Names what a refused icon looks like, for the log line; nothing here is decoded.
std::string describe_other_format(const unsigned char* bytes, std::size_t size) {
    struct Known {
        std::string_view magic;
        const char* name;
    };
    using namespace std::string_view_literals;  // the signatures hold zero bytes
    static constexpr Known kKnown[] = {
        {"#?RADIANCE"sv, "a Radiance HDR picture"}, {"#?RGBE"sv, "a Radiance HDR picture"},
        {"GIF8"sv, "a GIF picture"},                {"BM"sv, "a BMP picture"},
        {"8BPS"sv, "a Photoshop picture"},          {"\x53\x80\xF6\x34"sv, "a Softimage PIC picture"},
        {"RIFF"sv, "a RIFF file (WebP?)"},          {"II*\0"sv, "a TIFF picture"},
        {"MM\0*"sv, "a TIFF picture"},              {"\0\0\1\0"sv, "a Windows icon file"},
    };
    // No signature here is the beginning of another, so the order of the table does not affect the
    // answer.
    for (const Known& known : kKnown)
        if (starts_with(bytes, size, known.magic)) return known.name;
    if (size >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return "a PNM (PBM/PGM/PPM/PAM) picture";
    // Reached by bytes such as FF D8 00, which miss the third byte of kJpegSignature.
    if (size >= 2 && bytes[0] == 0xFF) return "JPEG-like bytes without the JPEG signature (FF D8 FF)";
    return "an unknown format";
}

icon_codec_limits codec_limits() {
    icon_codec_limits limits{};
    limits.max_side = kMaxIconSide;
    limits.max_pixels = static_cast<unsigned long>(kMaxIconPixels);
    limits.max_jpeg_scans = kMaxJpegScans;
    limits.max_decoder_memory = kMaxDecoderMemory;
    return limits;
}

}  // namespace

IconFormat icon_format(const unsigned char* bytes, std::size_t size) {
    if (!bytes) return IconFormat::Other;
    if (starts_with(bytes, size, kPngSignature)) return IconFormat::Png;
    if (starts_with(bytes, size, kJpegSignature)) return IconFormat::Jpeg;
    return IconFormat::Other;
}

DecodedIcon decode_icon(const unsigned char* bytes, std::size_t size) {
    // Counted before the checks, so refused icons raise the number too.
    ++t_decodes;
    if (!bytes || size == 0) return refused("no icon bytes");
    if (size > kMaxIconBytes) return refused("icon larger than " + std::to_string(kMaxIconBytes) + " bytes");
    const IconFormat format = icon_format(bytes, size);
    if (format == IconFormat::Other)
        return refused("only PNG and JPEG icons are shown, this is " + describe_other_format(bytes, size));

    const icon_codec_limits limits = codec_limits();
    icon_codec_result pixels{};
    const int decoded = format == IconFormat::Png ? icon_decode_png(bytes, size, &limits, &pixels)
                                                  : icon_decode_jpeg(bytes, size, &limits, &pixels);
    // Both codecs leave rgba NULL when they return 0, so there is nothing to free on this path.
    if (!decoded) return refused(pixels.error[0] ? pixels.error : "broken picture");
    DecodedIcon result;
    result.width = pixels.width;
    result.height = pixels.height;
    result.warning = pixels.warning;
    // The cast makes the product a size_t instead of an int; a 2x3 icon copies 2 * 3 * 4 = 24
    // bytes.
    result.rgba.assign(pixels.rgba, pixels.rgba + static_cast<std::size_t>(pixels.width) * pixels.height * 4);
    std::free(pixels.rgba);
    return result;
}

std::uint64_t decodes_on_this_thread() { return t_decodes; }

}  // namespace icons
