#include "carvell/core/text.hpp"

#include <algorithm>

namespace panel {

namespace {
// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned min_code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min_code = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min_code = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min_code = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    unsigned code = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// The code point at text[i] and its length in bytes; a byte that starts no valid
// sequence reads as '?' of length 1, so every step moves forward.
std::size_t decode_at(std::string_view text, std::size_t i, unsigned& code) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
        code = '?';
        return 1;
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    code = length == 1 ? byte(0) : byte(0) & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (byte(k) & 0x3F);
    return length;
}

bool is_blank(unsigned code) { return code == ' ' || code == '\t'; }
}  // namespace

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
        unsigned code;
        const std::size_t length = decode_at(text, i, code);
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
            if (in_blanks && break_end > line_start) break_next = i;
            in_blanks = false;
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
        if (glyphs == max_glyphs) {
            out += ellipsis;
            break;
        }
        unsigned code;
        const std::size_t length = decode_at(text, i, code);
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
        unsigned code;
        i += decode_at(text, i, code);
        width += advance(code);
    }
    return width;
}

std::string shorten_to_width(std::string_view text, float width, const Advance& advance, std::string_view ellipsis) {
    if (text_width(text, advance) <= width) return std::string(text);
    const float room = width - text_width(ellipsis, advance);
    float x = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned code;
        const std::size_t length = decode_at(text, i, code);
        if (x + advance(code) > room) break;
        x += advance(code);
        i += length;
    }
    return std::string(text.substr(0, i)) + std::string(ellipsis);
}

std::string displayable_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace panel
