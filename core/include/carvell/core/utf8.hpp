#pragma once
// Text inside the launcher is UTF-8. This is its one reader and writer: validation, the cleaning of
// text from outside (a server's), stepping through code points, and the crossings between
// that text and the OS's own forms (filesystem paths everywhere, UTF-16 at the Windows API).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace utf8 {

// What a byte that starts no well-formed sequence reads as, and is replaced by.
inline constexpr char32_t kReplacement = U'?';

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes read, at least 1
};
// The code point that starts at text[i], i < text.size(). Well-formed means no overlongs,
// surrogates or values past U+10FFFF; a byte that starts no well-formed sequence reads as
// kReplacement of length 1, so every step moves forward.
CodePoint decode(std::string_view text, std::size_t i);

// Appends the code point's UTF-8 form; c must be at most U+10FFFF and no surrogate.
void append(std::string& out, char32_t c);

// True when text is well-formed UTF-8.
bool is_valid(std::string_view text);

// text with each byte that starts no well-formed sequence replaced by one '?'; nothing is
// dropped, and well-formed text comes back as it was.
std::string replace_invalid(std::string_view text);

// A path from UTF-8 text, and back. Linux keeps the bytes as they are.
std::filesystem::path to_path(std::string_view text);
std::string from_path(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for wide Windows calls; ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

}  // namespace utf8
