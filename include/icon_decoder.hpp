#pragma once
// Decoding of server icons: bytes from strangers, so every decode's work is bounded
// before the general-purpose decoder sees them. Pure functions, safe on any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace icons {

// An icon arrives in one listing message, so it is never larger than one.
inline constexpr std::size_t kMaxIconBytes = 204800;
// Icons are drawn at 240 by 240: a megapixel is plenty, and it bounds every per-pixel cost.
inline constexpr long long kMaxIconPixels = 1024LL * 1024LL;
inline constexpr int kMaxIconSide = 4096;
// Each progressive JPEG scan walks the whole picture again; encoders use about ten.
inline constexpr int kMaxJpegScans = 32;

struct DecodedIcon {
    std::vector<unsigned char> rgba;  // width * height * 4 bytes when decoding succeeded
    int width = 0;
    int height = 0;
    std::string error;  // why it was refused; empty on success

    bool ok() const { return error.empty(); }
};

// Checks size, dimensions, a JPEG's scans and Huffman tables and a PNG's inflated size,
// then decodes to RGBA8.
DecodedIcon decode_icon(const unsigned char* bytes, std::size_t size);

// What a walk over a JPEG's markers finds before any decoding.
struct JpegSurvey {
    int scans = 0;      // start-of-scan markers a decoder would meet (an upper bound)
    std::string fault;  // the first Huffman table fault that would send the decoder astray
};
JpegSurvey survey_jpeg(const unsigned char* bytes, std::size_t size);  // empty for non-JPEG bytes

// survey_jpeg(bytes, size).scans
int count_jpeg_scans(const unsigned char* bytes, std::size_t size);

// Whether a PNG's compressed pixel data inflates to no more than its header says the
// picture needs. Inflates at most that many bytes. False for bytes that are not PNG.
bool png_inflates_within_bound(const unsigned char* bytes, std::size_t size);

// How many times decode_icon ran on the calling thread (the UI thread must stay at 0).
std::uint64_t decodes_on_this_thread();

}  // namespace icons
