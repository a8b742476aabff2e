#include "carvell/app/glyph_set.hpp"

#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"

namespace panel {

namespace {

bool in_base(char32_t cp) { return cp < 0x0100; }

void append_run(std::vector<ImWchar>& out, const std::set<ImWchar>& chars) {
    auto it = chars.begin();
    while (it != chars.end()) {
        ImWchar first = *it, last = *it;
        for (++it; it != chars.end() && *it == last + 1; ++it) last = *it;
        out.push_back(first);
        out.push_back(last);
    }
}

}  // namespace

bool GlyphSet::addText(std::string_view text) {
    bool added = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {  // the common case: ASCII is always in the base
            ++i;
            continue;
        }
        // An ill-formed byte reads as '?', which the base holds.
        const utf8::CodePoint cp = utf8::decode(text, i);
        i += cp.length;
        if (in_base(cp.value)) continue;
        const auto glyph = static_cast<ImWchar>(cp.value);
        if (m_extra.count(glyph)) continue;
        if (full()) {
            m_refused = true;
            return added;
        }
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
    for (const auto& server : servers) {
        added |= names.addText(server.name);
        added |= texts.addText(server.name);
        added |= texts.addText(server.account.username);
        added |= texts.addText(server.reason);
        auto& scanned = m_scanned[server.id];
        if (scanned == server.updated && server.updated != std::chrono::steady_clock::time_point{}) continue;
        scanned = server.updated;
        added |= texts.addText(server.desc);
        added |= texts.addText(server.news);
        added |= texts.addText(server.version);
        added |= texts.addText(server.netver);
    }
    return added;
}

}  // namespace panel
