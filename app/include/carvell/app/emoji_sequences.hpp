#pragma once
// Emoji sequences (skin tones, flags, keycaps, ZWJ families, VS16) drawn as one glyph:
// each sequence the atlas holds is mapped to a private code point of its own.
#include <string>

namespace emoji {

// Replaces every sequence that has a baked glyph with that glyph's code point; the rest
// stays as its parts.
void substitute_sequences(std::string& utf8);

}  // namespace emoji
