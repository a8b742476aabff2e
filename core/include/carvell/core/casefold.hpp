#pragma once
// Case folding for matching what the player types against the list's texts: Latin
// (accented letters and Vietnamese included), Greek, Cyrillic, Armenian and the full-width
// Latin letters. Scripts without case (CJK, Hangul, Arabic, ...) come back as they are.
#include <cstddef>
#include <string>
#include <string_view>

namespace casefold {

// The folded form of text, at most about max_bytes of it read (cut at a character).
// Ill-formed bytes read as '?', as everywhere else (utf8.hpp).
std::string folded(std::string_view text, std::size_t max_bytes = std::string_view::npos);
// Appends the folded form of one code point ("ß" folds to "ss").
void append_folded(std::string& out, char32_t c);

}  // namespace casefold
