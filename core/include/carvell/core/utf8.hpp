#pragma once
// Text inside the launcher is UTF-8; these are the only crossings between that text and
// the OS's own forms (filesystem paths everywhere, UTF-16 at the Windows API).
#include <filesystem>
#include <string>
#include <string_view>

namespace utf8 {

// A path from UTF-8 text, and back. Linux keeps the bytes as they are.
std::filesystem::path to_path(std::string_view text);
std::string from_path(const std::filesystem::path& path);
// True when text is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view text);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for wide Windows calls; ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

}  // namespace utf8
