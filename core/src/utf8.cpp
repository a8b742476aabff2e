/*
 * Converts between code points and UTF-8 bytes, and checks or repairs text that may be malformed.
 * sequence_length holds the rules for what is well formed; decode, is_valid and replace_invalid
 * all rely on it and so agree on every byte. Malformed input is handled one byte at a time, which
 * lets a scan pick up again at the next good sequence.
 */
#include "carvell/core/utf8.hpp"

namespace utf8 {

namespace {

// Length of the well-formed sequence at text[i], or 0 when none starts there.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    char32_t code, min_code;
    // C0, C1 and F5 to FF lead nothing but overlongs or values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min_code = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min_code = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min_code = 0x10000;
    } else {
        return 0;
    }
    // Subtracting keeps the test free of overflow; it needs i to be below text.size().
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The bytes E0 80 AF pass the loop but give 0x2F, below the 0x800 that needs three bytes, so
    // they are refused as overlong. Surrogates are refused as well.
    if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Expects a value up to 0x10FFFF. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A malformed byte counts as one replacement of length 1, so a caller adding the length always
// moves forward. i must be inside the text.
CodePoint decode(std::string_view text, std::size_t i) {
    const std::size_t length = sequence_length(text, i);
    if (length == 0) return {kReplacement, 1};
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (length == 1) return {byte(0), 1};
    // The mask strips the length marker from the lead byte: for length 3 it is 0xFF >> 4, or 0x0F.
    char32_t code = byte(0) & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (byte(k) & 0x3F);
    return {code, length};
}

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Good stretches are copied in one piece, and each bad byte becomes one char, so the result is as
// long as the input.
std::string replace_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text before this is in out
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        if (length != 0) {
            i += length;
            continue;
        }
        out.append(text.substr(copied, i - copied));
        out += static_cast<char>(kReplacement);
        copied = ++i;
    }
    out.append(text.substr(copied));
    return out;
}

std::filesystem::path to_path(std::string_view text) {
    // A path built from char8_t is read as UTF-8 on every platform; plain char would mean the
    // native narrow encoding on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace utf8
