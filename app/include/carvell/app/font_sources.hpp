#pragma once
// Which font draws each character the base font lacks: the embedded fallback first, then
// the system's fonts (ui/system_fonts.hpp), found per character and kept for the run.
// Decides only; fonts.cpp merges what it picks into the atlas.
#include <imgui.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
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
    // nowhere. System lookups happen once per character per run.
    struct Merge {
        const FontSource* source;
        std::vector<ImWchar> ranges;
    };
    std::vector<Merge> pick(const std::vector<ImWchar>& characters);
    // A character of a colour bitmap source (colour_bitmap) for text `em_pixels` pixels
    // high (the font size). False when the face cannot give it.
    bool rasterise(const FontSource& source, ImWchar c, float em_pixels, ColourGlyph& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// At most this many system font files are opened in a run, each at most this large.
inline constexpr std::size_t kMaxSystemFonts = 16;
inline constexpr std::size_t kMaxSystemFontBytes = 64u << 20;

}  // namespace panel
