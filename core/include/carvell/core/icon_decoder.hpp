#pragma once
// Decoding of server icons: bytes from strangers, so only PNG and JPEG are read, each by a
// library made for untrusted input (libpng, libjpeg-turbo) under limits of our own on
// size, scans and memory. Pure functions, safe on any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivlist.h"

namespace icons {

// An icon arrives inside one listing message, so it is never larger than one.
inline constexpr std::size_t kMaxIconBytes = KIV_MAX_MESSAGE;
// Icons are drawn at 240 by 240: a megapixel is plenty, and it bounds every per-pixel cost.
inline constexpr long long kMaxIconPixels = 1024LL * 1024LL;
inline constexpr int kMaxIconSide = 4096;
// Each progressive JPEG scan walks the whole picture again; encoders use about ten.
inline constexpr int kMaxJpegScans = 32;
// What a decoder may allocate for its own work, besides the decoded pixels.
inline constexpr long kMaxDecoderMemory = 32L * 1024 * 1024;

struct DecodedIcon {
    std::vector<unsigned char> rgba;  // width * height * 4 bytes when decoding succeeded
    int width = 0;
    int height = 0;
    std::string error;  // why it was refused; empty on success
    std::string warning;  // what the decoder stepped over on the way, if anything

    bool ok() const { return error.empty(); }
};

enum class IconFormat { Png, Jpeg, Other };

// From the signature bytes alone.
IconFormat icon_format(const unsigned char* bytes, std::size_t size);

// Checks size and format, then decodes to RGBA8 within the limits above.
DecodedIcon decode_icon(const unsigned char* bytes, std::size_t size);

// How many times decode_icon ran on the calling thread (the UI thread must stay at 0).
std::uint64_t decodes_on_this_thread();

}  // namespace icons
