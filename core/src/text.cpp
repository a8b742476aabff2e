/*
 * Breaks text into lines for a given width and shortens text to fit a single line. The loops step
 * through UTF-8 with utf8::decode and move on by the length it returns, so a well-formed sequence
 * is never cut. Widths come from the caller's Advance function, one code point at a time.
 * wrap_text returns byte ranges rather than copies, and WrapCache keeps its own copy of the last
 * text beside the ranges to tell when they must be computed again.
 */
#include "carvell/core/text.hpp"

#include <algorithm>

#include "carvell/core/utf8.hpp"

namespace panel {

namespace {
bool is_blank(unsigned code) { return code == ' ' || code == '\t'; }
}  // namespace

// One pass that steps back to the start of the last word when a line overflows. With width 5 and
// an advance of 1 for each glyph, "ab cde fg" gives the ranges 0-2, 3-6 and 7-9: the blank at a
// break belongs to neither line. Empty text gives no lines, while text ending in a newline gives
// an empty last line.
WrappedText wrap_text(std::string_view text, float width, const Advance& advance) {
    WrappedText out;
    const auto finish_line = [&](std::size_t begin, std::size_t end, float line_width) {
        out.lines.push_back({begin, end, line_width});
        out.widest = std::max(out.widest, line_width);
    };
    if (text.empty()) return out;
    std::size_t line_start = 0, glyphs = 0;
    float x = 0;
    // The last place this line could break: where its words end, and where the next line starts.
    std::size_t break_end = 0, break_next = 0;
    float width_at_break = 0;
    bool in_blanks = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = utf8::decode(text, i);
        if (code == '\n') {
            finish_line(line_start, i, x);
            i += length;
            line_start = i;
            x = 0;
            glyphs = 0;
            break_next = 0;
            in_blanks = false;
            continue;
        }
        const float w = code == '\r' ? 0.0f : advance(code);
        if (is_blank(code)) {
            if (!in_blanks && i > line_start) {
                break_end = i;
                width_at_break = x;
            }
            in_blanks = true;
        } else {
            // break_end may still be from an earlier line; the comparison keeps blanks at the
            // start of a line from counting as a break.
            if (in_blanks && break_end > line_start) break_next = i;
            in_blanks = false;
            // The first glyph of a line is taken however wide it is, since otherwise i would never
            // move on.
            const bool too_wide = x + w > width && glyphs > 0;
            if (too_wide || glyphs >= kMaxLineGlyphs) {
                out.soft_wrapped = true;
                if (break_next > line_start) {
                    // Break after the last word; the next line starts at the following word.
                    finish_line(line_start, break_end, width_at_break);
                    i = line_start = break_next;
                } else {
                    finish_line(line_start, i, x);
                    line_start = i;
                }
                x = 0;
                glyphs = 0;
                break_next = 0;
                continue;
            }
        }
        x += w;
        ++glyphs;
        i += length;
    }
    finish_line(line_start, text.size(), x);
    return out;
}

// advance is not part of the comparison, so a different advance has to come with a different font
// pointer. The returned reference is to the cached result, which a later call with other arguments
// overwrites.
const WrappedText& WrapCache::get(std::string_view text, float width, const void* font, const Advance& advance) {
    if (width != m_width || font != m_font || text != m_text) {
        m_text.assign(text);
        m_width = width;
        m_font = font;
        m_wrapped = wrap_text(m_text, width, advance);
        ++m_computations;
    }
    return m_wrapped;
}

std::string single_line(std::string_view text, std::size_t max_glyphs, std::string_view ellipsis) {
    std::string out;
    std::size_t glyphs = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Reached only while text remains, so text of exactly max_glyphs gets no ellipsis.
        if (glyphs == max_glyphs) {
            out += ellipsis;
            break;
        }
        const auto [code, length] = utf8::decode(text, i);
        if (code < 0x20 || code == 0x7F)
            out += ' ';
        else
            out.append(text.substr(i, length));
        i += length;
        ++glyphs;
    }
    return out;
}

float text_width(std::string_view text, const Advance& advance) {
    float width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::CodePoint step = utf8::decode(text, i);
        i += step.length;
        width += advance(step.value);
    }
    return width;
}

std::string shorten_to_width(std::string_view text, float width, const Advance& advance, std::string_view ellipsis) {
    if (text_width(text, advance) <= width) return std::string(text);
    const float room = width - text_width(ellipsis, advance);
    float x = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [code, length] = utf8::decode(text, i);
        if (x + advance(code) > room) break;
        x += advance(code);
        i += length;
    }
    return std::string(text.substr(0, i)) + std::string(ellipsis);
}

}  // namespace panel
