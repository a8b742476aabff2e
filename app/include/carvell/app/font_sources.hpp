#pragma once
// Which font draws each character the base font lacks: the embedded fallback first, then
// the system's fonts (ui/system_fonts.hpp), found per character and kept for the run.
// Decides only; fonts.cpp merges what it picks into the atlas.
#include <imgui.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

struct FontSource {
    std::string name;               // embedded path or system file, for the log
    const void* data = nullptr;     // the font file's bytes, alive for the whole run
    std::size_t size = 0;
    int index = 0;                  // face inside a collection
    bool colour_bitmap = false;     // fixed-size colour strikes (emoji): drawn by rasterise()
};

// One character of a colour bitmap font, scaled to a font size: straight RGBA rows.
struct ColourGlyph {
    int width = 0, height = 0;
    float advance = 0, offset_x = 0, offset_y = 0;  // pixels; the offset from the line's top
    std::vector<unsigned char> rgba;
};

class FontSources {
public:
    FontSources();
    ~FontSources();
    FontSources(const FontSources&) = delete;
    FontSources& operator=(const FontSources&) = delete;

    // The font every text starts from, and the embedded fallback after it.
    void setBase(const void* data, std::size_t size);
    void addEmbedded(std::string name, const void* data, std::size_t size);
    // The fallbacks needed for the characters, each with the characters it draws (ranges,
    // zero-terminated), in merge order. Characters the base has, or no font has, appear
    // nowhere. System lookups happen once per character per run; emoji look in colour
    // fonts first.
    //
    // A font comes once per script it draws, with the factor its size is multiplied by so
    // that its letters stand as tall as the base's at the same size: x-heights meet
    // (Thai's letters against Latin 'x'), ideographs and Hangul syllables stand as tall as
    // a Latin capital, and an emoji is an em of the base. For a colour bitmap source the
    // factor turns the font size into the em its glyphs are rasterised at.
    struct Merge {
        const FontSource* source;
        std::vector<ImWchar> ranges;
        float scale = 1.0f;
    };
    std::vector<Merge> pick(const std::vector<ImWchar>& characters);
    // A character of a colour source (colour bitmap strikes, or colour layers) for text
    // whose em is `em_pixels`. False when the face cannot give it in colour.
    bool rasterise(const FontSource& source, ImWchar c, float em_pixels, ColourGlyph& out);
    // The same for a glyph of the face by its index, as shaping gives it.
    bool rasterise_glyph(const FontSource& source, unsigned glyph_index, float em_pixels, ColourGlyph& out);
    // The colour font emoji come from, or null when the system has none.
    const FontSource* colour_emoji();
    // The one glyph the source's shaping makes of a sequence of code points, or 0 when it
    // makes none or several (the font has no composed form).
    unsigned compose(const FontSource& source, std::u32string_view sequence);
    // The base font's em at a font size of 1 (Dear ImGui sizes a font by its ascent and
    // descent together, not by its em).
    float base_em() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// At most this many system font files are opened in a run, each at most this large.
inline constexpr std::size_t kMaxSystemFonts = 16;
inline constexpr std::size_t kMaxSystemFontBytes = 64u << 20;

}  // namespace panel
