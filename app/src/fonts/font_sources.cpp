#include "carvell/app/font_sources.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <utility>

#include "carvell/app/emoji_sequences.hpp"
#include "carvell/app/system_fonts.hpp"
#include "carvell/core/utf8.hpp"

namespace panel {

namespace {

struct Face {
    FontSource source;
    std::vector<char> bytes;  // system files only; embedded bytes live in the program
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;  // made when a sequence is first composed in it
};

bool has_glyph(const Face& f, char32_t c) { return f.face != nullptr && FT_Get_Char_Index(f.face, c) != 0; }

bool draws_colour(const Face& f) { return f.source.colour_bitmap || (f.face != nullptr && FT_HAS_COLOR(f.face)); }

// What a character is measured against to size its font: see FontSources::Merge.
enum class Script { other, thai, han, hangul, emoji };

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

Script script_of(char32_t c) {
    if (emoji::prefers_colour(c)) return Script::emoji;
    if (in(c, 0x0E00, 0x0E7F)) return Script::thai;
    if (in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xA960, 0xA97F) || in(c, 0xAC00, 0xD7FF))
        return Script::hangul;
    if (in(c, 0x2E80, 0x2FDF) || in(c, 0x3000, 0x312F) || in(c, 0x31A0, 0x33FF) || in(c, 0x3400, 0x4DBF) ||
        in(c, 0x4E00, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFE30, 0xFE4F) || in(c, 0xFF00, 0xFFEF) ||
        in(c, 0x20000, 0x3FFFF))
        return Script::han;
    return Script::other;
}

// The height of a character's outline in font units; 0 when the face lacks it.
long ink_height(FT_Face face, char32_t c) {
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return 0;
    return face->glyph->metrics.height;
}

// The font's own x-height where it states one, else its 'x''s.
long x_height(FT_Face face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version >= 2 && os2->sxHeight > 0) return os2->sxHeight;
    return ink_height(face, 'x');
}

// The first of the characters the face draws, measured; 0 when it draws none of them.
long first_ink_height(FT_Face face, std::initializer_list<char32_t> candidates) {
    for (char32_t c : candidates)
        if (const long h = ink_height(face, c); h > 0) return h;
    return 0;
}

// What Dear ImGui's FreeType builder sizes a font by: ascent and descent together
// (FT_SIZE_REQUEST_TYPE_REAL_DIM), in font units.
long extent(FT_Face face) { return static_cast<long>(face->ascender) - face->descender; }

// A script's reference height as a share of the font's size in Dear ImGui, in the base
// and in a fallback; 0 when it cannot be measured.
float reference(FT_Face face, Script script, bool base) {
    if (face == nullptr || !FT_IS_SCALABLE(face) || extent(face) <= 0) return 0;
    long units = 0;
    switch (script) {
        case Script::other:
            units = x_height(face);
            break;
        case Script::thai:
            units = base ? x_height(face) : first_ink_height(face, {0x0E01, 0x0E19});
            if (units == 0) units = x_height(face);
            break;
        case Script::han:
            units = base ? ink_height(face, 'H') : first_ink_height(face, {0x4E2D, 0x7530, 0x56FD, 0x3042});
            break;
        case Script::hangul:
            units = base ? ink_height(face, 'H') : first_ink_height(face, {0xD55C, 0xAC00, 0xB098});
            break;
        case Script::emoji:
            units = face->units_per_EM;
            break;
    }
    return static_cast<float>(units) / static_cast<float>(extent(face));
}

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
    mutable std::mutex mutex;
    FT_Library library = nullptr;
    Face base;
    std::vector<std::unique_ptr<Face>> embedded, system;
    std::map<std::string, Face*> system_by_path;
    // Per character: the face that draws it, or null when none does. Kept for the run.
    std::map<ImWchar, const Face*> chosen;
    // Per face and script: the factor its size is multiplied by.
    std::map<std::pair<const Face*, Script>, float> scales;

    float scale_for(const Face& f, Script script) {
        auto [it, added] = scales.try_emplace({&f, script}, 1.0f);
        if (!added) return it->second;
        if (f.source.colour_bitmap) {
            // rasterise() takes the em itself.
            const float em = reference(base.face, Script::emoji, true);
            if (em > 0) it->second = em;
            return it->second;
        }
        const float wanted = reference(base.face, script, true), has = reference(f.face, script, false);
        // A font measuring far off is more likely wrong than meant: kept within reason.
        if (wanted > 0 && has > 0) it->second = std::clamp(wanted / has, 0.5f, 2.5f);
        return it->second;
    }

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
        // Asked of the system only when needed: a fontconfig query costs far more than a look
        // in the fonts already open.
        std::vector<system_fonts::FontFile> files;
        bool asked = false;
        if (emoji::prefers_colour(c)) {  // in colour where any font has it so
            for (const auto& f : system)
                if (draws_colour(*f) && has_glyph(*f, c)) return f.get();
            files = system_fonts::fonts_for(c);
            asked = true;
            for (const auto& file : files)
                if (Face* f = system_face(file); f != nullptr && draws_colour(*f) && has_glyph(*f, c)) return f;
        }
        for (const auto& f : embedded)
            if (has_glyph(*f, c)) return f.get();
        for (const auto& f : system)  // a font already open covers most of its script
            if (has_glyph(*f, c)) return f.get();
        if (!asked) files = system_fonts::fonts_for(c);
        for (const auto& file : files)
            if (Face* f = system_face(file); f != nullptr && has_glyph(*f, c)) return f;
        return nullptr;
    }
};

FontSources::FontSources() : m(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&m->library) != 0) m->library = nullptr;
}

FontSources::~FontSources() {
    auto done = [](Face& f) {
        if (f.shaper) hb_font_destroy(f.shaper);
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
    std::map<const Face*, std::map<Script, std::vector<ImWchar>>> by_face;
    for (ImWchar c : characters) {
        if (has_glyph(m->base, c)) continue;
        auto it = m->chosen.find(c);
        if (it == m->chosen.end()) it = m->chosen.emplace(c, m->face_for(c)).first;
        if (it->second) by_face[it->second][script_of(c)].push_back(c);
    }
    std::vector<Merge> merges;
    auto add = [&](const Face& f) {
        auto it = by_face.find(&f);
        if (it == by_face.end()) return;
        for (const auto& [script, chars] : it->second) {
            Merge merge{&f.source, {}, m->scale_for(f, script)};
            append_ranges(merge.ranges, chars);
            merges.push_back(std::move(merge));
        }
    };
    for (const auto& f : m->embedded) add(*f);
    for (const auto& f : m->system) add(*f);
    return merges;
}

bool FontSources::rasterise(const FontSource& source, ImWchar c, float em_pixels, ColourGlyph& out) {
    FT_UInt index = 0;
    {
        std::lock_guard lock(m->mutex);
        const auto it =
            std::find_if(m->system.begin(), m->system.end(), [&](const auto& f) { return &f->source == &source; });
        if (it != m->system.end()) index = FT_Get_Char_Index((*it)->face, c);
    }
    return index != 0 && rasterise_glyph(source, index, em_pixels, out);
}

bool FontSources::rasterise_glyph(const FontSource& source, unsigned glyph_index, float em_pixels, ColourGlyph& out) {
    std::lock_guard lock(m->mutex);
    const auto it = std::find_if(m->system.begin(), m->system.end(), [&](const auto& f) { return &f->source == &source; });
    if (it == m->system.end() || !draws_colour(**it) || em_pixels < 1 || glyph_index == 0) return false;
    FT_Face face = (*it)->face;
    float scale = 1.0f;
    if (source.colour_bitmap) {
        if (FT_Select_Size(face, strike_for(face, em_pixels)) != 0 || FT_Load_Glyph(face, glyph_index, FT_LOAD_COLOR) != 0)
            return false;
        scale = em_pixels / std::max<float>(1, face->size->metrics.y_ppem);
    } else {
        // Colour layers (Windows' Segoe UI Emoji), drawn by FreeType at the size itself.
        const auto pixels = static_cast<FT_UInt>(std::lround(em_pixels));
        if (pixels > kMaxStrikeSide || FT_Set_Pixel_Sizes(face, 0, pixels) != 0 ||
            FT_Load_Glyph(face, glyph_index, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0)
            return false;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.buffer == nullptr || bitmap.width == 0 || bitmap.rows == 0 ||
        bitmap.width > kMaxStrikeSide || bitmap.rows > kMaxStrikeSide || bitmap.pitch < static_cast<int>(bitmap.width * 4))
        return false;
    // The baselines meet: Dear ImGui puts the text's baseline at the base font's ascent,
    // rounded up, below the line's top.
    const FT_Face base = m->base.face;
    const float ascent = base && base->units_per_EM > 0
                             ? std::ceil(em_pixels * static_cast<float>(base->ascender) /
                                             static_cast<float>(base->units_per_EM) -
                                         0.01f)
                             : em_pixels * 0.8f;
    out.width = std::max(1, static_cast<int>(std::lround(bitmap.width * scale)));
    out.height = std::max(1, static_cast<int>(std::lround(bitmap.rows * scale)));
    out.advance = std::round(static_cast<float>(slot->advance.x) / 64.0f * scale);
    out.offset_x = std::round(static_cast<float>(slot->bitmap_left) * scale);
    out.offset_y = std::round(ascent - static_cast<float>(slot->bitmap_top) * scale);
    scale_bgra(bitmap, scale, out);
    return true;
}

const FontSource* FontSources::colour_emoji() {
    std::lock_guard lock(m->mutex);
    constexpr ImWchar kProbe = 0x1F600;  // a font with this emoji has the others
    auto it = m->chosen.find(kProbe);
    if (it == m->chosen.end()) it = m->chosen.emplace(kProbe, m->face_for(kProbe)).first;
    return it->second != nullptr && draws_colour(*it->second) ? &it->second->source : nullptr;
}

unsigned FontSources::compose(const FontSource& source, std::u32string_view sequence) {
    if (sequence.empty() || sequence.size() > emoji::kMaxSequenceCodePoints) return 0;
    std::lock_guard lock(m->mutex);
    const auto it = std::find_if(m->system.begin(), m->system.end(), [&](const auto& f) { return &f->source == &source; });
    if (it == m->system.end()) return 0;
    Face& f = **it;
    if (f.shaper == nullptr) {
        hb_blob_t* blob = hb_blob_create(static_cast<const char*>(f.source.data), static_cast<unsigned>(f.source.size),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(f.source.index));
        f.shaper = hb_font_create(face);  // holds the face, which holds the blob
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(sequence.data()), static_cast<int>(sequence.size()),
                        0, static_cast<int>(sequence.size()));
    hb_buffer_guess_segment_properties(buffer);
    // Joiners and selectors left over once the font has composed what it knows leave no glyph.
    hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
    hb_shape(f.shaper, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
    const unsigned glyph = count == 1 && glyphs != nullptr ? glyphs[0].codepoint : 0;
    hb_buffer_destroy(buffer);
    return glyph;
}

float FontSources::base_em() const {
    std::lock_guard lock(m->mutex);
    const FT_Face base = m->base.face;
    if (base == nullptr || extent(base) <= 0) return 1.0f;
    return static_cast<float>(base->units_per_EM) / static_cast<float>(extent(base));
}

}  // namespace panel
