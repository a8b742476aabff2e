#pragma once
// Emoji sequences (skin tones, flags, keycaps, ZWJ families, VS16) drawn as one glyph:
// each sequence the atlas holds is mapped to a private code point of its own.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace emoji {

// Replaces every sequence that has a baked glyph with that glyph's code point; the rest
// stays as its parts. Text without a byte of 0xE2 or above returns at once.
void substitute_sequences(std::string& utf8);

// Bounds of one sequence: a ZWJ family of four is 7 code points, a kiss with two skin
// tones 10. Longer runs are cut after the last whole element that fits.
inline constexpr std::size_t kMaxSequenceCodePoints = 10;
inline constexpr std::size_t kMaxSequenceBytes = 40;

// The sequence starting at byte `at`: its code points into `out` (at least two), its
// length in bytes (0 when no sequence starts there) and the byte lengths of its ZWJ-joined
// elements, so a family the fonts cannot compose may still compose person by person.
struct Found {
    std::size_t bytes = 0;
    std::size_t element_count = 0;
    std::size_t element_bytes[kMaxSequenceCodePoints] = {};
};
Found sequence_at(std::string_view utf8, std::size_t at, std::u32string& out);

// Characters drawn in colour when a colour font has them: emoji, and the parts of emoji
// sequences (regional indicators, skin tones, the keycap mark).
bool prefers_colour(char32_t c);
// Invisible joiners and selectors, baked as empty glyphs of no width when no font draws them.
bool invisible(char32_t c);

// Private code points the composed sequences are drawn with, in the Private Use Area below
// the icon font's: a font's lookup tables span up to its highest code point, so a plane-15
// block would cost megabytes per font. A text's own code points here are shown as '?'.
inline constexpr char32_t kFirstSequenceCodePoint = 0xE000;
inline constexpr std::size_t kMaxSequenceCodePointsInUse = 1024;

// Which sequences the atlas in use holds, published by the fonts when that atlas is
// installed; read by substitute_sequences on the UI thread.
using SequenceMap = std::map<std::u32string, char32_t, std::less<>>;
void publish(std::shared_ptr<const SequenceMap> baked);

}  // namespace emoji
