#include "carvell/app/glyph_set.hpp"

#include <algorithm>

#include "carvell/app/display_text.hpp"
#include "carvell/app/emoji_sequences.hpp"

#include "carvell/core/state.hpp"
#include "carvell/core/text.hpp"
#include "carvell/core/utf8.hpp"

namespace panel {

namespace {

bool in_base(char32_t cp) { return cp < 0x0100; }

// The code points composed sequences are drawn with: never a text's own character.
bool reserved(char32_t cp) {
    return cp >= emoji::kFirstSequenceCodePoint &&
           cp < emoji::kFirstSequenceCodePoint + emoji::kMaxSequenceCodePointsInUse;
}

bool keycap_base(unsigned char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

void append_run(std::vector<ImWchar>& out, const std::set<ImWchar>& chars) {
    auto it = chars.begin();
    while (it != chars.end()) {
        ImWchar first = *it, last = *it;
        for (++it; it != chars.end() && *it == last + 1; ++it) last = *it;
        out.push_back(first);
        out.push_back(last);
    }
}

// What a line of it can show (single_line cuts at kMaxSingleLineGlyphs): a name of
// megabytes is read only that far, every frame.
std::string_view drawn_part(std::string_view text) {
    const std::size_t bound = std::min(text.size(), kMaxSingleLineGlyphs * 4);
    std::size_t i = 0;
    for (std::size_t glyphs = 0; i < bound; ++i) {
        const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_character && glyphs++ == kMaxSingleLineGlyphs) break;
    }
    return text.substr(0, i);
}

}  // namespace

bool GlyphSet::addSequence(std::u32string sequence, GlyphShare* share) {
    if (m_sequences.count(sequence)) return false;
    if (m_sequences.size() >= kMaxSequences) return false;
    if (share != nullptr) {
        if (share->sequences == 0 || (!share->first_claim && m_sequences.size() >= kMaxSharedSequences)) return false;
        --share->sequences;
    }
    return m_sequences.insert(std::move(sequence)).second;
}

bool GlyphSet::mayAddCharacter(const GlyphShare* share) const {
    if (share == nullptr) return !full();
    return share->characters > 0 && m_extra.size() < (share->first_claim ? m_max_glyphs : m_shared_max_glyphs);
}

bool GlyphSet::addText(std::string_view text, GlyphShare* share) {
    bool added = false;
    // Arabic is drawn joined, in presentation forms the text itself does not hold.
    if (const std::string forms = display::joined_forms(text); !forms.empty()) added = addText(forms, share);
    std::size_t sequence_end = 0;  // sequences are not looked for again inside one
    std::u32string sequence;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Every sequence holds a byte of 0xE2 or more; one may start with an ASCII keycap.
        const bool may_start = c >= 0xE2 || (keycap_base(c) && i + 1 < text.size() &&
                                              static_cast<unsigned char>(text[i + 1]) >= 0xE2);
        if (may_start && i >= sequence_end) {
            const emoji::Found found = emoji::sequence_at(text, i, sequence);
            if (found.bytes > 0) {
                sequence_end = i + found.bytes;
                added |= addSequence(sequence, share);
                // Its elements too, for when the fonts compose them but not the whole.
                std::size_t at = i;
                for (std::size_t e = 0; found.element_count > 1 && e < found.element_count;
                     at += found.element_bytes[e] + 3, ++e) {
                    const std::string_view part = text.substr(at, found.element_bytes[e]);
                    if (emoji::sequence_at(part, 0, sequence).bytes == part.size()) added |= addSequence(sequence, share);
                }
            }
        }
        if (c < 0x80) {  // the common case: ASCII is always in the base
            ++i;
            continue;
        }
        // An ill-formed byte reads as '?', which the base holds.
        const utf8::CodePoint cp = utf8::decode(text, i);
        i += cp.length;
        if (in_base(cp.value) || reserved(cp.value)) continue;
        const auto glyph = static_cast<ImWchar>(cp.value);
        if (m_extra.count(glyph)) continue;
        if (!mayAddCharacter(share)) {
            m_refused = true;
            return added;
        }
        if (share != nullptr) --share->characters;
        m_extra.insert(glyph);
        added = true;
    }
    return added;
}

bool GlyphSet::contains(ImWchar c) const { return in_base(c) || m_extra.count(c) != 0; }

bool GlyphSet::takeRefused() {
    const bool refused = m_refused;
    m_refused = false;
    return refused;
}

const ImWchar* GlyphSet::ranges() {
    m_ranges.assign(std::begin(kLatinBase), std::end(kLatinBase) - 1);
    append_run(m_ranges, m_extra);
    m_ranges.push_back(0);
    return m_ranges.data();
}

const ImWchar* GlyphSet::extraRanges() {
    m_extra_ranges.clear();
    append_run(m_extra_ranges, m_extra);
    m_extra_ranges.push_back(0);
    return m_extra_ranges.data();
}

bool GlyphCollector::collect(const std::vector<Server>& servers, std::string_view extra_texts[],
                             std::size_t extra_count, GlyphSet& names, GlyphSet& texts) {
    bool added = false;
    for (std::size_t i = 0; i < extra_count; ++i) added |= texts.addText(extra_texts[i]);
    // First claim: what the player named and the window's own words. A record's are read
    // again only when it was listed again (its reason may be new): a name or user name
    // typed since was taken as it was typed.
    for (const auto& server : servers) {
        Seen& seen = m_seen[server.id];
        if (seen.names_read && seen.names_at == server.updated) continue;
        seen.names_read = true;
        seen.names_at = server.updated;
        GlyphShare large = kNameGlyphShare, small = kNameGlyphShare;
        added |= names.addText(drawn_part(server.name), &large);
        added |= texts.addText(drawn_part(server.name), &small);
        added |= texts.addText(drawn_part(server.account.username));
        added |= texts.addText(drawn_part(server.reason));
    }
    // Then what each server sends, from its own share.
    for (const auto& server : servers) {
        Seen& seen = m_seen[server.id];
        if (seen.scanned == server.updated && server.updated != std::chrono::steady_clock::time_point{}) continue;
        seen.scanned = server.updated;
        if (!seen.has_share) {
            seen.share = kServerGlyphShare;
            seen.has_share = true;
        }
        added |= texts.addText(server.desc, &seen.share);
        added |= texts.addText(server.news, &seen.share);
        added |= texts.addText(server.version, &seen.share);
        added |= texts.addText(server.netver, &seen.share);
    }
    return added;
}

}  // namespace panel
