#pragma once
// Which characters the font atlas must hold beyond its Latin base: those present in the
// texts the window shows. Decides only; fonts.cpp bakes. Bounded: past max_glyphs new
// characters are not taken (they draw as the fallback glyph), so hostile text cannot
// grow the atlas or make it rebuild without end. Fair: a text given a GlyphShare takes
// no more than its share, and only up to the part of the set shared texts may fill, so
// one server's text never changes how another's is drawn.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Server;

namespace panel {

// What one text's owner may still add to a set: new characters and emoji sequences. Only
// what the set did not hold yet counts against it. A first claim may fill the whole set;
// others only its shared part.
struct GlyphShare {
    std::size_t characters = 0;
    std::size_t sequences = 0;
    bool first_claim = false;
};

class GlyphSet {
public:
    // Shared texts (those added with a GlyphShare) fill at most shared_max_glyphs of the
    // set and kMaxSharedSequences of its sequences; the rest stays for texts with first claim.
    explicit GlyphSet(std::size_t max_glyphs, std::size_t shared_max_glyphs = SIZE_MAX)
        : m_max_glyphs(max_glyphs), m_shared_max_glyphs(std::min(shared_max_glyphs, max_glyphs)) {}

    // Takes the characters of UTF-8 text that the base lacks, and its emoji sequences
    // (emoji_sequences.hpp); true when any was new. Ill-formed bytes (overlongs, surrogates
    // and values past U+10FFFF) are skipped. Past kMaxSequences, sequences are drawn as
    // their parts, which are taken as characters all the same. With a share, what the text
    // adds is taken from it, and past it the text's other characters are refused.
    bool addText(std::string_view text, GlyphShare* share = nullptr);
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
    static constexpr std::size_t kMaxSharedSequences = 192;

private:
    bool addSequence(std::u32string sequence, GlyphShare* share);
    bool mayAddCharacter(const GlyphShare* share) const;

    std::size_t m_max_glyphs;
    std::size_t m_shared_max_glyphs;
    std::set<ImWchar> m_extra;
    std::set<std::u32string> m_sequences;
    bool m_refused = false;
    std::vector<ImWchar> m_ranges, m_extra_ranges;
};

// Feeds the texts of the window into the two glyph sets: names (drawn large as titles
// too) and every text. A record's texts are read when it is new to the collector and
// again when it was updated since, so a frame costs little with any number of records. The window's
// own texts and every record's name, user name and reason are taken first; each name
// within a share of its own. What a server sends (description, news, versions) is taken
// after them, within that server's share for the whole run, so a server that keeps
// sending new characters runs out of its own share and of no one else's.
class GlyphCollector {
public:
    // Returns true when either set took a new character.
    bool collect(const std::vector<Server>& servers, std::string_view extra_texts[], std::size_t extra_count,
                 GlyphSet& names, GlyphSet& texts);

private:
    struct Seen {
        std::chrono::steady_clock::time_point names_at{};
        bool names_read = false;
        std::chrono::steady_clock::time_point scanned{};
        GlyphShare share;
        bool has_share = false;
    };
    std::unordered_map<std::uint64_t, Seen> m_seen;
};

// Shares: characters and emoji sequences of one name (in each set), and of one server's own
// texts over the run.
inline constexpr GlyphShare kNameGlyphShare{48, 8, true};
inline constexpr GlyphShare kServerGlyphShare{320, 24, false};

// Characters every font is baked with: Latin-1 and the ellipsis that ends shortened texts.
inline constexpr ImWchar kLatinBase[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0};

}  // namespace panel
