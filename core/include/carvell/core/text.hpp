#pragma once
// Text for the window, decided without it: wrapping, and cutting to a width or a line.
// Records hold well-formed text (their entry points clean it, utf8.hpp); should a stray
// ill-formed byte come here anyway, it is measured as one '?' and nothing reads past it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// Server texts reach 204,800 bytes. Dear ImGui reserves vertices for a whole wrapped text
// at once, so long texts are wrapped here and only the visible lines are drawn; places
// that hold one line get a bounded, shortened copy.

inline constexpr const char* kEllipsis = "\xe2\x80\xa6";  // U+2026
// Width of one character (a Unicode code point) in the font that will draw it.
using Advance = std::function<float(unsigned codepoint)>;

// No wrapped line holds more characters than this, whatever their widths.
inline constexpr std::size_t kMaxLineGlyphs = 1024;
// Single-line places never show more characters than this.
inline constexpr std::size_t kMaxSingleLineGlyphs = 256;

struct TextLine {
    std::size_t begin = 0, end = 0;  // byte range in the text
    float width = 0;
};
struct WrappedText {
    std::vector<TextLine> lines;
    float widest = 0;           // widest line
    bool soft_wrapped = false;  // some line was broken for the width, not at a line break
};
// Breaks text at '\n' and, greedily at spaces (or anywhere in a word longer than the
// width), where a line would grow past width. Every line holds at least one character.
WrappedText wrap_text(std::string_view text, float width, const Advance& advance);

// wrap_text, kept for the last text, width and font so frames do not repeat the work.
class WrapCache {
public:
    const WrappedText& get(std::string_view text, float width, const void* font, const Advance& advance);
    int computations() const { return m_computations; }

private:
    std::string m_text;
    float m_width = -1;
    const void* m_font = nullptr;
    WrappedText m_wrapped;
    int m_computations = 0;
};

// The text on one line: line breaks, tabs and other control characters become spaces,
// and after max_glyphs characters it ends in ellipsis.
std::string single_line(std::string_view text, std::size_t max_glyphs = kMaxSingleLineGlyphs,
                        std::string_view ellipsis = kEllipsis);
float text_width(std::string_view text, const Advance& advance);
// The text cut so that it and the ellipsis fit width; unchanged when it fits already.
std::string shorten_to_width(std::string_view text, float width, const Advance& advance,
                             std::string_view ellipsis = kEllipsis);

}  // namespace panel
