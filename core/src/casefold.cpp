/*
 * Folds UTF-8 text so that spellings differing in case can be compared, for Latin, Greek, Cyrillic
 * and Armenian letters; a code point without a rule stays as it is. folded decodes one code point
 * at a time, and append_folded picks the fold by range and writes the result back as UTF-8. The
 * folds are arithmetic on the layout of the Unicode blocks, so exceptions have to be tested before
 * the general rule. Both sides of a comparison need folding.
 */
#include "carvell/core/casefold.hpp"

#include <algorithm>

#include "carvell/core/utf8.hpp"

namespace casefold {

namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// In a block where each capital is followed by its small letter.
char32_t pair_even_upper(char32_t c) { return (c & 1) ? c : c + 1; }
// In a block where each small letter follows a capital at an odd code point.
char32_t pair_odd_upper(char32_t c) { return (c & 1) ? c + 1 : c; }

char32_t fold_latin(char32_t c) {
    // 0xD7 is the multiplication sign, sitting among the capitals.
    if (in(c, 0xC0, 0xDE) && c != 0xD7) return c + 32;
    if (c == 0xB5) return 0x3BC;  // the micro sign is Greek mu
    if (in(c, 0x100, 0x17F)) {
        switch (c) {
            case 0x130: return 'i';  // capital I with dot: matches a plain i
            case 0x131: case 0x138: case 0x149: return c;
            case 0x178: return 0xFF;
            case 0x17F: return 's';  // long s
            default: break;
        }
        // The unpaired 0x138 and 0x178 shift the pairs after them by one: 0x139 goes to 0x13A,
        // whereas 0x100 goes to 0x101.
        if (in(c, 0x139, 0x148) || in(c, 0x179, 0x17E)) return pair_odd_upper(c);
        return pair_even_upper(c);
    }
    switch (c) {
        case 0x1A0: case 0x1AF: return c + 1;  // Vietnamese horned O and U
        // These digraphs have a capital, a title-case and a small form; the first two fold to the
        // third.
        case 0x1C4: case 0x1C5: return 0x1C6;
        case 0x1C7: case 0x1C8: return 0x1C9;
        case 0x1CA: case 0x1CB: return 0x1CC;
        case 0x1F1: case 0x1F2: return 0x1F3;
        case 0x1F4: return 0x1F5;
        default: break;
    }
    if (in(c, 0x1CD, 0x1DC)) return pair_odd_upper(c);
    if (in(c, 0x1DE, 0x1EF) || in(c, 0x1F8, 0x21F) || in(c, 0x222, 0x233) || in(c, 0x246, 0x24F))
        return pair_even_upper(c);
    if (in(c, 0x1E00, 0x1E95) || in(c, 0x1EA0, 0x1EFF)) return pair_even_upper(c);
    if (in(c, 0xFF21, 0xFF3A)) return c + 32;  // full-width Latin
    return c;
}

char32_t fold_greek(char32_t c) {
    if (c == 0x386) return 0x3AC;
    if (in(c, 0x388, 0x38A)) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (in(c, 0x38E, 0x38F)) return c + 63;
    // The gap at 0x3A2 is unassigned.
    if (in(c, 0x391, 0x3A1) || in(c, 0x3A3, 0x3AB)) return c + 32;
    if (c == 0x3C2) return 0x3C3;  // final sigma
    if (in(c, 0x3D8, 0x3EF)) return pair_even_upper(c);
    return c;
}

char32_t fold_cyrillic(char32_t c) {
    if (in(c, 0x400, 0x40F)) return c + 80;
    if (in(c, 0x410, 0x42F)) return c + 32;
    if (in(c, 0x460, 0x481) || in(c, 0x48A, 0x4BF) || in(c, 0x4D0, 0x52F)) return pair_even_upper(c);
    // Its small letter comes after the pairs that follow it, so those start at odd code points.
    if (c == 0x4C0) return 0x4CF;
    if (in(c, 0x4C1, 0x4CE)) return pair_odd_upper(c);
    if (in(c, 0x531, 0x556)) return c + 48;  // Armenian
    return c;
}

}  // namespace

void append_folded(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
        return;
    }
    // Handled before the folds, since they can return only one code point.
    if (c == 0xDF || c == 0x1E9E) {  // sharp s, small and capital
        out += "ss";
        return;
    }
    char32_t folded_c = c;
    if (c < 0x370 || in(c, 0x1E00, 0x1EFF) || in(c, 0xFF21, 0xFF3A))
        folded_c = fold_latin(c);
    else if (c < 0x400)
        folded_c = fold_greek(c);
    else if (c < 0x590)
        folded_c = fold_cyrillic(c);
    utf8::append(out, folded_c);
}

std::string folded(std::string_view text, std::size_t max_bytes) {
    std::string out;
    // The limit bounds where a code point may start, not where it ends: with max_bytes 2, "aé" is
    // still folded whole, because decode sees the full text.
    const std::size_t end = std::min(text.size(), max_bytes);
    out.reserve(end);
    for (std::size_t i = 0; i < end;) {
        const utf8::CodePoint cp = utf8::decode(text, i);
        // A malformed byte arrives here as '?', so it matches a real question mark.
        append_folded(out, cp.value);
        i += cp.length;
    }
    return out;
}

}  // namespace casefold
