#pragma once
// Which characters the font atlas must hold beyond its Latin base: those present in the
// texts the window shows. Decides only; fonts.cpp bakes. Bounded: past max_glyphs new
// characters are not taken (they draw as the fallback glyph), so hostile text cannot
// grow the atlas or make it rebuild without end.
#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct Server;

namespace panel {

class GlyphSet {
public:
    explicit GlyphSet(std::size_t max_glyphs) : m_max_glyphs(max_glyphs) {}

    // Takes the characters of UTF-8 text that the base lacks, and its emoji sequences
    // (emoji_sequences.hpp); true when any was new. Ill-formed bytes (overlongs, surrogates
    // and values past U+10FFFF) are skipped. Past kMaxSequences, sequences are drawn as
    // their parts, which are taken as characters all the same.
    bool addText(std::string_view text);
    bool contains(ImWchar c) const;
    bool full() const { return m_extra.size() >= m_max_glyphs; }
    // True when characters were refused since the last takeRefused().
    bool takeRefused();
    std::size_t size() const { return m_extra.size(); }
    // Zero-terminated ranges for the atlas: the Latin base, then the extra characters
    // (neighbours joined). Valid until the next call; the atlas keeps pointing at it.
    const ImWchar* ranges();
    // The extra characters alone, for a merged fallback font; same lifetime rule.
    const ImWchar* extraRanges();
    // The extra characters, in order.
    std::vector<ImWchar> characters() const { return {m_extra.begin(), m_extra.end()}; }
    // The distinct emoji sequences, each as its code points.
    const std::set<std::u32string>& sequences() const { return m_sequences; }

    static constexpr std::size_t kMaxSequences = 256;

private:
    bool addSequence(std::u32string sequence);

    std::size_t m_max_glyphs;
    std::set<ImWchar> m_extra;
    std::set<std::u32string> m_sequences;
    bool m_refused = false;
    std::vector<ImWchar> m_ranges, m_extra_ranges;
};

// Feeds the texts of the window into the two glyph sets: names (drawn large as titles
// too) and every text. Short texts are read each call; a description or news text only
// when its record was updated since the last call, so a frame costs little.
class GlyphCollector {
public:
    // Returns true when either set took a new character.
    bool collect(const std::vector<Server>& servers, std::string_view extra_texts[], std::size_t extra_count,
                 GlyphSet& names, GlyphSet& texts);

private:
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> m_scanned;
};

// Characters every font is baked with: Latin-1 and the ellipsis that ends shortened texts.
inline constexpr ImWchar kLatinBase[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0};

}  // namespace panel
