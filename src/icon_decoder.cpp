#include "icon_decoder.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include <stb_image.h>

namespace icons {

namespace {

thread_local std::uint64_t t_decodes = 0;

DecodedIcon refused(std::string why) {
    DecodedIcon result;
    result.error = std::move(why);
    return result;
}

bool starts_with(const unsigned char* bytes, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

// Where a JPEG's segments begin, just past SOI; 0 for bytes that are not a JPEG. Like the
// decoder, it takes fill bytes (0xFF) before SOI.
std::size_t jpeg_segments_start(const unsigned char* bytes, std::size_t size) {
    std::size_t pos = 0;
    while (pos < size && bytes[pos] == 0xFF) ++pos;
    return pos > 0 && pos < size && bytes[pos] == 0xD8 ? pos + 1 : 0;
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

bool is_png(const unsigned char* bytes, std::size_t size) { return starts_with(bytes, size, kPngSignature); }

std::uint32_t big_endian_u32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Markers with no length field: TEM, the restart markers, SOI and EOI.
bool is_standalone_marker(unsigned char marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

// From inside entropy-coded data, the position of the next real marker's 0xFF:
// stuffed zeros and restart markers belong to the data.
std::size_t skip_entropy_coded_data(const unsigned char* bytes, std::size_t size, std::size_t pos) {
    while (pos + 1 < size) {
        if (bytes[pos] == 0xFF && bytes[pos + 1] != 0x00 && !(bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7))
            return pos;
        ++pos;
    }
    return size;
}

// Reads a segment the way the decoder does: byte by byte, zeros past the end of the input.
struct SegmentReader {
    const unsigned char* bytes;
    std::size_t size;
    std::size_t pos;

    int next() { return pos < size ? bytes[pos++] : (++pos, 0); }
    void skip(std::size_t count) { pos += count; }
};

// From pos on, calls visit(marker, reader at the segment's first byte after its length,
// declared length) for every segment with a length field, in the order a decoder meets
// them, until EOI.
template <typename Visit>
void walk_jpeg_segments(const unsigned char* bytes, std::size_t size, std::size_t pos, Visit visit) {
    while (pos < size) {
        if (bytes[pos] != 0xFF) {  // not where a marker should be: look for the next one
            ++pos;
            continue;
        }
        while (pos < size && bytes[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= size) break;
        const unsigned char marker = bytes[pos++];
        if (marker == 0xD9) break;  // end of image
        if (marker == 0x00 || is_standalone_marker(marker)) continue;
        if (pos + 2 > size) break;
        const std::size_t length = (std::size_t{bytes[pos]} << 8) | bytes[pos + 1];
        if (length < 2) continue;
        visit(marker, SegmentReader{bytes, size, pos + 2}, length);
        pos += length;
        if (marker == 0xDA) pos = skip_entropy_coded_data(bytes, size, pos);
    }
}

// The decoder keeps its Huffman tables in memory it never clears, and trusts a table's code
// count: a scan that names a table the file has not defined yet, or a table of more than 256
// codes, makes it read far outside its tables. So both are refused before it runs.
class HuffmanTableCheck {
public:
    void frame(unsigned char marker) {
        if (!seen_frame_) progressive_ = marker == 0xC2;
        seen_frame_ = true;
    }

    // DHT: one or more tables, each a class/slot byte, 16 code counts and the symbols.
    std::string define_tables(SegmentReader reader, std::size_t length) {
        for (long left = static_cast<long>(length) - 2; left > 0;) {
            const int slot = reader.next();
            const int table_class = slot >> 4, index = slot & 15;
            if (table_class > 1 || index > 3) return "JPEG Huffman table with a bad class or slot";
            int codes = 0;
            for (int bits = 0; bits < 16; ++bits) codes += reader.next();
            if (codes > 256) return "JPEG Huffman table with more than 256 codes";
            reader.skip(static_cast<std::size_t>(codes));
            (table_class == 0 ? dc_defined_ : ac_defined_)[index] = true;
            left -= 17 + codes;
        }
        return {};
    }

    // SOS: which tables each component of the scan decodes with.
    std::string scan(SegmentReader reader, std::size_t length) {
        const int components = reader.next();
        if (components < 1 || components > 4 || length != 6 + 2 * static_cast<std::size_t>(components))
            return "JPEG scan with a bad header";
        int selectors[4] = {};
        for (int c = 0; c < components; ++c) {
            reader.next();  // component id
            selectors[c] = reader.next();
        }
        const int spectral_start = reader.next();
        reader.next();  // spectral end
        const int refining = reader.next() >> 4;
        // A progressive scan holds either DC or AC coefficients; DC refinements are raw bits.
        const bool uses_dc = !progressive_ || (spectral_start == 0 && refining == 0);
        const bool uses_ac = !progressive_ || spectral_start != 0;
        for (int c = 0; c < components; ++c) {
            const int dc = selectors[c] >> 4, ac = selectors[c] & 15;
            if (dc > 3 || ac > 3) return "JPEG scan with a bad Huffman table slot";
            if ((uses_dc && !dc_defined_[dc]) || (uses_ac && !ac_defined_[ac]))
                return "JPEG scan uses a Huffman table the file has not defined";
        }
        return {};
    }

private:
    bool seen_frame_ = false;
    bool progressive_ = false;
    bool dc_defined_[4] = {};
    bool ac_defined_[4] = {};
};

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    bool interlaced = false;
};

int png_channels(int colour_type) {
    switch (colour_type) {
        case 0: return 1;  // grey
        case 2: return 3;  // RGB
        case 3: return 1;  // palette index
        case 4: return 2;  // grey + alpha
        case 6: return 4;  // RGBA
        default: return 0;
    }
}

// Bytes of filtered scanlines for a w x h (sub)picture: one filter byte per row.
std::uint64_t scanline_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t bits_per_pixel) {
    if (width == 0 || height == 0) return 0;
    return height * (1 + (width * bits_per_pixel + 7) / 8);
}

std::uint64_t png_raw_size(const PngHeader& header) {
    const std::uint64_t bpp = static_cast<std::uint64_t>(png_channels(header.colour_type)) * header.bit_depth;
    if (!header.interlaced) return scanline_bytes(header.width, header.height, bpp);
    // Adam7: seven passes, each a sub-picture with its own filter bytes.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        const std::uint64_t w = (header.width + dx[p] - 1 - x0[p]) / dx[p];
        const std::uint64_t h = (header.height + dy[p] - 1 - y0[p]) / dy[p];
        if (header.width > static_cast<std::uint32_t>(x0[p]) && header.height > static_cast<std::uint32_t>(y0[p]))
            total += scanline_bytes(w, h, bpp);
    }
    return total;
}

}  // namespace

JpegSurvey survey_jpeg(const unsigned char* bytes, std::size_t size) {
    JpegSurvey survey;
    const std::size_t start = bytes ? jpeg_segments_start(bytes, size) : 0;
    if (start == 0) return survey;
    HuffmanTableCheck tables;
    walk_jpeg_segments(bytes, size, start, [&](unsigned char marker, SegmentReader reader, std::size_t length) {
        std::string fault;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            tables.frame(marker);
        } else if (marker == 0xC4) {
            fault = tables.define_tables(reader, length);
        } else if (marker == 0xDA) {
            ++survey.scans;
            fault = tables.scan(reader, length);
        }
        if (survey.fault.empty()) survey.fault = std::move(fault);
    });
    return survey;
}

int count_jpeg_scans(const unsigned char* bytes, std::size_t size) { return survey_jpeg(bytes, size).scans; }

bool png_inflates_within_bound(const unsigned char* bytes, std::size_t size) {
    if (!bytes || !is_png(bytes, size)) return false;
    PngHeader header;
    bool have_header = false, without_zlib_header = false;
    std::vector<char> compressed;
    for (std::size_t pos = kPngSignature.size(); pos + 8 <= size;) {
        const std::uint32_t length = big_endian_u32(bytes + pos);
        const std::string_view type(reinterpret_cast<const char*>(bytes + pos + 4), 4);
        const std::size_t data = pos + 8;
        if (length > size - data) return false;  // runs past the end
        if (type == "IHDR" && length >= 13) {
            header.width = big_endian_u32(bytes + data);
            header.height = big_endian_u32(bytes + data + 4);
            header.bit_depth = bytes[data + 8];
            header.colour_type = bytes[data + 9];
            header.interlaced = bytes[data + 12] != 0;
            have_header = true;
        } else if (type == "CgBI") {
            without_zlib_header = true;  // Apple's variant: raw deflate
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), bytes + data, bytes + data + length);
        } else if (type == "IEND") {
            break;
        }
        pos = data + length + 4;  // data and CRC
    }
    if (!have_header || compressed.empty() || png_channels(header.colour_type) == 0) return false;
    const std::uint64_t expected = png_raw_size(header);
    if (expected == 0 || expected > static_cast<std::uint64_t>(kMaxIconPixels) * 8 + 4 * kMaxIconSide) return false;
    // A fixed output buffer: the inflater stops with an error instead of growing it.
    const auto raw = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(expected));
    const int ilen = static_cast<int>(compressed.size()), olen = static_cast<int>(expected);
    const int produced = without_zlib_header ? stbi_zlib_decode_noheader_buffer(raw.get(), olen, compressed.data(), ilen)
                                             : stbi_zlib_decode_buffer(raw.get(), olen, compressed.data(), ilen);
    return produced >= 0;
}

DecodedIcon decode_icon(const unsigned char* bytes, std::size_t size) {
    ++t_decodes;
    if (!bytes || size == 0) return refused("no icon bytes");
    if (size > kMaxIconBytes) return refused("icon larger than 204800 bytes");
    // Before the decoder reads even the header: it builds the Huffman tables it meets there.
    const JpegSurvey jpeg = survey_jpeg(bytes, size);
    if (!jpeg.fault.empty()) return refused(jpeg.fault);
    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels))
        return refused("not a picture format the launcher reads");
    if (width <= 0 || height <= 0 || width > kMaxIconSide || height > kMaxIconSide ||
        static_cast<long long>(width) * height > kMaxIconPixels)
        return refused(std::to_string(width) + "x" + std::to_string(height) + " pixels is larger than an icon may be");
    if (jpeg.scans > kMaxJpegScans)
        return refused("JPEG with more than " + std::to_string(kMaxJpegScans) + " scans");
    if (is_png(bytes, size) && !png_inflates_within_bound(bytes, size))
        return refused("PNG data does not inflate to its picture size");

    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(bytes, length, &width, &height, nullptr, 4),
                                                     stbi_image_free);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return refused(std::string("broken picture: ") + (reason ? reason : "unknown"));
    }
    if (static_cast<long long>(width) * height > kMaxIconPixels) return refused("picture larger than its header");
    DecodedIcon result;
    result.width = width;
    result.height = height;
    result.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return result;
}

std::uint64_t decodes_on_this_thread() { return t_decodes; }

}  // namespace icons
