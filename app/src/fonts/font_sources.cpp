#include "carvell/app/font_sources.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "carvell/app/system_fonts.hpp"
#include "carvell/core/utf8.hpp"

namespace panel {

namespace {

struct Face {
    FontSource source;
    std::vector<char> bytes;  // system files only; embedded bytes live in the program
    FT_Face face = nullptr;
};

bool has_glyph(const Face& f, char32_t c) { return f.face != nullptr && FT_Get_Char_Index(f.face, c) != 0; }

// Whether this FreeType decodes the face's strikes: builds without PNG support cannot, and
// then the next font that has the character is better than none.
bool draws_colour_bitmaps(FT_Face face) {
    if (FT_Select_Size(face, 0) != 0) return false;
    // The first characters may be empty (a space, a control): the first one drawn decides.
    FT_UInt index = 0;
    FT_ULong c = FT_Get_First_Char(face, &index);
    for (int tries = 0; index != 0 && tries < 32; ++tries, c = FT_Get_Next_Char(face, c, &index)) {
        if (FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return false;
        if (face->glyph->bitmap.width > 0) return face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
    }
    return false;
}

// Dear ImGui's FreeType builder scales outlines only. Colour emoji fonts that hold fixed
// bitmap strikes instead (CBDT) are rasterised here and scaled down.
bool is_colour_bitmap(FT_Face face) {
    return !FT_IS_SCALABLE(face) && FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face) && face->num_fixed_sizes > 0 &&
           draws_colour_bitmaps(face);
}

// The smallest strike at least `pixels` tall, else the largest: the least detail lost.
int strike_for(FT_Face face, float pixels) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
        const float size = face->available_sizes[i].y_ppem / 64.0f, chosen = face->available_sizes[best].y_ppem / 64.0f;
        if ((chosen < pixels && size > chosen) || (size >= pixels && size < chosen)) best = i;
    }
    return best;
}

// A colour glyph's largest side in its strike; emoji strikes are about 136 pixels.
constexpr unsigned kMaxStrikeSide = 512;

// Premultiplied BGRA, each target pixel the average of the source pixels it covers (at
// least one), to the straight RGBA the renderer blends.
void scale_bgra(const FT_Bitmap& bitmap, float scale, ColourGlyph& out) {
    const int w = out.width, h = out.height;
    const auto span = [scale](int t, unsigned limit) {
        const unsigned first = std::min(limit - 1, static_cast<unsigned>(static_cast<float>(t) / scale));
        const unsigned last = std::min(limit, static_cast<unsigned>(static_cast<float>(t + 1) / scale));
        return std::pair<unsigned, unsigned>(first, std::max(first + 1, last));
    };
    out.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
    for (int ty = 0; ty < h; ++ty) {
        const auto [y0, y1] = span(ty, bitmap.rows);
        for (int tx = 0; tx < w; ++tx) {
            const auto [x0, x1] = span(tx, bitmap.width);
            unsigned sum[4] = {0, 0, 0, 0}, count = 0;
            for (unsigned y = y0; y < y1; ++y) {
                const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
                for (unsigned x = x0; x < x1; ++x, ++count)
                    for (int k = 0; k < 4; ++k) sum[k] += row[x * 4 + k];
            }
            const unsigned a = sum[3] / count;
            if (a == 0) continue;
            unsigned char* to = &out.rgba[(static_cast<std::size_t>(ty) * w + tx) * 4];
            for (int k = 0; k < 3; ++k)  // BGRA → RGBA
                to[k] = static_cast<unsigned char>(std::min(255u, (sum[2 - k] / count * 255 + a / 2) / a));
            to[3] = static_cast<unsigned char>(a);
        }
    }
}

void append_ranges(std::vector<ImWchar>& out, const std::vector<ImWchar>& sorted) {
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        out.push_back(sorted[i]);
        out.push_back(sorted[j]);
        i = j + 1;
    }
    out.push_back(0);
}

}  // namespace

struct FontSources::Impl {
    std::mutex mutex;
    FT_Library library = nullptr;
    Face base;
    std::vector<std::unique_ptr<Face>> embedded, system;
    std::map<std::string, Face*> system_by_path;
    // Per character: the face that draws it, or null when none does. Kept for the run.
    std::map<ImWchar, const Face*> chosen;

    bool open(Face& f, const void* data, std::size_t size, int index) {
        if (library == nullptr) return false;
        return FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), index,
                                  &f.face) == 0;
    }

    // A system file read once; null when it cannot be read, is too large, or too many are open.
    Face* system_face(const system_fonts::FontFile& file) {
        if (auto it = system_by_path.find(file.path + '#' + std::to_string(file.index)); it != system_by_path.end())
            return it->second;
        Face* result = nullptr;
        if (system.size() < kMaxSystemFonts) {
            auto f = std::make_unique<Face>();
            std::ifstream in(utf8::to_path(file.path), std::ios::binary | std::ios::ate);
            const auto size = in ? static_cast<std::size_t>(in.tellg()) : 0;
            if (size > 0 && size <= kMaxSystemFontBytes) {
                f->bytes.resize(size);
                in.seekg(0);
                // Outlines, or colour strikes (emoji) rasterised by rasterise(); no other bitmaps.
                const bool opened =
                    in.read(f->bytes.data(), static_cast<std::streamsize>(size)) && open(*f, f->bytes.data(), size, file.index);
                const bool colour_bitmap = opened && is_colour_bitmap(f->face);
                if (opened && (FT_IS_SCALABLE(f->face) || colour_bitmap)) {
                    f->source = {file.path, f->bytes.data(), size, file.index, colour_bitmap};
                    result = f.get();
                    system.push_back(std::move(f));
                } else if (f->face) {
                    FT_Done_Face(f->face);
                }
            }
        }
        system_by_path[file.path + '#' + std::to_string(file.index)] = result;
        return result;
    }

    const Face* face_for(ImWchar c) {
        for (const auto& f : embedded)
            if (has_glyph(*f, c)) return f.get();
        for (const auto& f : system)  // a font already open covers most of its script
            if (has_glyph(*f, c)) return f.get();
        for (const auto& file : system_fonts::fonts_for(c))
            if (Face* f = system_face(file); f != nullptr && has_glyph(*f, c)) return f;
        return nullptr;
    }
};

FontSources::FontSources() : m(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&m->library) != 0) m->library = nullptr;
}

FontSources::~FontSources() {
    auto done = [](Face& f) {
        if (f.face) FT_Done_Face(f.face);
    };
    done(m->base);
    for (auto& f : m->embedded) done(*f);
    for (auto& f : m->system) done(*f);
    if (m->library) FT_Done_FreeType(m->library);
}

void FontSources::setBase(const void* data, std::size_t size) {
    std::lock_guard lock(m->mutex);
    if (m->base.face) return;
    m->open(m->base, data, size, 0);
}

void FontSources::addEmbedded(std::string name, const void* data, std::size_t size) {
    std::lock_guard lock(m->mutex);
    for (const auto& f : m->embedded)
        if (f->source.name == name) return;
    auto f = std::make_unique<Face>();
    f->source = {std::move(name), data, size, 0};
    if (m->open(*f, data, size, 0)) m->embedded.push_back(std::move(f));
}

std::vector<FontSources::Merge> FontSources::pick(const std::vector<ImWchar>& characters) {
    std::lock_guard lock(m->mutex);
    std::map<const Face*, std::vector<ImWchar>> by_face;
    for (ImWchar c : characters) {
        if (has_glyph(m->base, c)) continue;
        auto it = m->chosen.find(c);
        if (it == m->chosen.end()) it = m->chosen.emplace(c, m->face_for(c)).first;
        if (it->second) by_face[it->second].push_back(c);
    }
    std::vector<Merge> merges;
    auto add = [&](const Face& f) {
        auto it = by_face.find(&f);
        if (it == by_face.end()) return;
        Merge merge{&f.source, {}};
        append_ranges(merge.ranges, it->second);
        merges.push_back(std::move(merge));
    };
    for (const auto& f : m->embedded) add(*f);
    for (const auto& f : m->system) add(*f);
    return merges;
}

bool FontSources::rasterise(const FontSource& source, ImWchar c, float em_pixels, ColourGlyph& out) {
    std::lock_guard lock(m->mutex);
    const auto it = std::find_if(m->system.begin(), m->system.end(), [&](const auto& f) { return &f->source == &source; });
    if (it == m->system.end() || !source.colour_bitmap || em_pixels < 1) return false;
    FT_Face face = (*it)->face;
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0 || FT_Select_Size(face, strike_for(face, em_pixels)) != 0 ||
        FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.buffer == nullptr || bitmap.width == 0 || bitmap.rows == 0 ||
        bitmap.width > kMaxStrikeSide || bitmap.rows > kMaxStrikeSide || bitmap.pitch < static_cast<int>(bitmap.width * 4))
        return false;
    // An em of the strike becomes an em of the text, and the baselines meet: the text's
    // baseline lies at the base font's ascent below the line's top.
    const FT_Size_Metrics& metrics = face->size->metrics;
    const float scale = em_pixels / std::max<float>(1, metrics.y_ppem);
    const FT_Face base = m->base.face;
    const float ascent = base && base->units_per_EM > 0
                             ? em_pixels * static_cast<float>(base->ascender) / static_cast<float>(base->units_per_EM)
                             : em_pixels * 0.8f;
    out.width = std::max(1, static_cast<int>(std::lround(bitmap.width * scale)));
    out.height = std::max(1, static_cast<int>(std::lround(bitmap.rows * scale)));
    out.advance = std::round(static_cast<float>(slot->advance.x) / 64.0f * scale);
    out.offset_x = std::round(static_cast<float>(slot->bitmap_left) * scale);
    out.offset_y = std::round(ascent - static_cast<float>(slot->bitmap_top) * scale);
    scale_bgra(bitmap, scale, out);
    return true;
}

}  // namespace panel
