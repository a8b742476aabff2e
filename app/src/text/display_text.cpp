#include "carvell/app/display_text.hpp"

#include <fribidi.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "carvell/app/emoji_sequences.hpp"
#include "carvell/core/utf8.hpp"

namespace display {

namespace {

bool is_rtl(char32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF)       // Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic
           || (cp >= 0xFB1D && cp <= 0xFDFF)    // Hebrew and Arabic presentation forms
           || (cp >= 0xFE70 && cp <= 0xFEFE)    // Arabic presentation forms B (not the BOM)
           || cp == 0x200F || cp == 0x202B || cp == 0x202E || cp == 0x2067  // RLM, RLE, RLO, RLI
           || (cp >= 0x10800 && cp <= 0x10FFF)  // historic right-to-left scripts
           || (cp >= 0x1E800 && cp <= 0x1EFFF);  // Mende Kikakui, Adlam, Arabic mathematical letters
}

bool is_arabic_letter(char32_t cp) { return cp >= 0x0600 && cp <= 0x08FF; }

// Embeddings, overrides and isolates opened in a line. FriBidi's time grows steeply with
// their nesting; more than the deepest level (125) only hostile text holds.
constexpr std::size_t kMaxOpenings = 125;
std::size_t openings(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = text.find('\xe2'); i != std::string_view::npos && i + 2 < text.size();
         i = text.find('\xe2', i + 1)) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
        if ((b1 == 0x80 && (b2 == 0xAA || b2 == 0xAB || b2 == 0xAD || b2 == 0xAE)) ||  // LRE RLE LRO RLO
            (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA8))                                 // LRI RLI FSI
            ++count;
    }
    return count;
}

// Invisible once the line is in visual order; the fonts hold no glyph for them.
bool dropped_after_reorder(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == FRIBIDI_CHAR_FILL;  // FILL: the place a ligature took
}

template <typename Test>
bool any_code_point(std::string_view text, Test test) {
    for (std::size_t i = 0; i < text.size();) {
        // Below 0xD6 is ASCII, a continuation byte or a lead of U+0080..U+057F: none of interest.
        if (static_cast<unsigned char>(text[i]) < 0xD6) {
            ++i;
            continue;
        }
        const utf8::CodePoint cp = utf8::decode(text, i);
        if (test(cp.value)) return true;
        i += cp.length;
    }
    return false;
}

void decode_into(std::string_view text, std::vector<FriBidiChar>& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const utf8::CodePoint cp = utf8::decode(text, i);
        out.push_back(cp.value);
        i += cp.length;
    }
}

// FriBidi's working arrays, kept between lines so drawing allocates little.
struct Work {
    std::vector<FriBidiChar> chars;
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiBracketType> brackets;
    std::vector<FriBidiLevel> levels;
    std::vector<FriBidiArabicProp> joining;

    void resize(std::size_t n) {
        types.resize(n);
        brackets.resize(n);
        levels.resize(n);
        joining.resize(n);
    }
};

// One line without '\n', in logical order, to visual order.
void reorder_into(std::string_view logical, Work& w, std::string& out) {
    decode_into(logical, w.chars);
    const auto n = static_cast<FriBidiStrIndex>(w.chars.size());
    if (n == 0) return;
    w.resize(w.chars.size());
    fribidi_get_bidi_types(w.chars.data(), n, w.types.data());
    fribidi_get_bracket_types(w.chars.data(), n, w.types.data(), w.brackets.data());
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(w.types.data(), w.brackets.data(), n, &base, w.levels.data()) == 0) {
        out.append(logical);  // out of memory: drawn as it is
        return;
    }
    fribidi_get_joining_types(w.chars.data(), n, w.joining.data());
    fribidi_join_arabic(w.types.data(), n, w.levels.data(), w.joining.data());
    const FriBidiFlags flags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;
    fribidi_shape(flags, w.levels.data(), n, w.joining.data(), w.chars.data());
    if (fribidi_reorder_line(flags, w.types.data(), n, 0, base, w.levels.data(), w.chars.data(), nullptr) == 0) {
        out.append(logical);
        return;
    }
    for (const FriBidiChar cp : w.chars)
        if (!dropped_after_reorder(cp)) utf8::append(out, cp);
}

std::string reorder(std::string_view logical) {
    thread_local Work work;
    std::string out;
    out.reserve(logical.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(logical.find('\n', start), logical.size());
        reorder_into(logical.substr(start, end - start), work, out);
        if (end == logical.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// The lines drawn last, so that the rows of a long list do not run FriBidi every frame.
// Two generations: when the newer fills up, the older is dropped.
class LineCache {
public:
    const std::string* find(const std::string& key) {
        if (auto hit = m_new.find(key); hit != m_new.end()) return &hit->second;
        if (auto hit = m_old.find(key); hit != m_old.end()) return &put(key, std::move(hit->second));
        return nullptr;
    }
    const std::string& put(const std::string& key, std::string shown) {
        if (m_new.size() >= kGeneration) {
            m_old = std::move(m_new);
            m_new.clear();
        }
        return m_new.insert_or_assign(key, std::move(shown)).first->second;
    }

private:
    static constexpr std::size_t kGeneration = 256;
    std::unordered_map<std::string, std::string> m_new, m_old;
};

}  // namespace

bool has_rtl(std::string_view text) { return any_code_point(text, is_rtl); }

std::string line(std::string_view logical) {
    std::string shown(logical);
    emoji::substitute_sequences(shown);
    if (shown.size() > kMaxReorderedBytes || !has_rtl(shown) || openings(shown) > kMaxOpenings) return shown;
    // Per thread: the glyph collector may run on the font baking thread.
    thread_local LineCache cache;
    if (const std::string* hit = cache.find(shown)) return *hit;
    std::string visual = reorder(shown);
    return cache.put(shown, std::move(visual));
}

std::string joined_forms(std::string_view logical) {
    if (!any_code_point(logical, is_arabic_letter)) return {};
    // Names are collected every frame: short texts are joined once.
    thread_local LineCache cache;
    const bool short_text = logical.size() <= kMaxReorderedBytes;
    std::string key;
    if (short_text) {
        key.assign(logical);
        if (const std::string* hit = cache.find(key)) return *hit;
    }
    thread_local Work w;
    decode_into(logical, w.chars);
    const std::vector<FriBidiChar> letters = w.chars;
    w.resize(w.chars.size());
    // Joining alone, in pieces of bounded length ended at a space where there is one
    // (no letter joins across a space); one right-to-left level throughout.
    constexpr std::size_t kPiece = kMaxReorderedBytes;
    std::fill(w.levels.begin(), w.levels.end(), FriBidiLevel{1});
    for (std::size_t start = 0; start < w.chars.size();) {
        std::size_t end = std::min(start + kPiece, w.chars.size());
        if (end < w.chars.size()) {
            std::size_t space = end;
            while (space > start + 1 && letters[space - 1] != ' ' && letters[space - 1] != '\n') --space;
            if (space > start + 1) end = space;
        }
        const auto n = static_cast<FriBidiStrIndex>(end - start);
        fribidi_get_bidi_types(&w.chars[start], n, &w.types[start]);
        fribidi_get_joining_types(&w.chars[start], n, &w.joining[start]);
        fribidi_join_arabic(&w.types[start], n, &w.levels[start], &w.joining[start]);
        fribidi_shape(FRIBIDI_FLAGS_ARABIC, &w.levels[start], n, &w.joining[start], &w.chars[start]);
        start = end;
    }
    std::vector<char32_t> forms;
    for (std::size_t i = 0; i < w.chars.size(); ++i)
        if (w.chars[i] != letters[i] && w.chars[i] != FRIBIDI_CHAR_FILL) forms.push_back(w.chars[i]);
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    std::string out;
    for (const char32_t cp : forms) utf8::append(out, cp);
    return short_text ? cache.put(key, std::move(out)) : out;
}

}  // namespace display
