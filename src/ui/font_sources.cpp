/*
 * Decides which font draws each character the base font lacks, and returns the fonts to merge with
 * their character ranges. Embedded fonts are tried first, then system fonts already open, then
 * further system files opened on demand. FreeType serves here to look up glyphs and reject
 * unscalable faces. Lookups open files and fill caches, so the public methods share one mutex.
 */
#include "ui/font_sources.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <mutex>

#include "ui/system_fonts.hpp"
#include "utils/utf8.hpp"

namespace panel {

namespace {

// FreeType reads from the font data while the face is open, so the data must outlive it and bytes
// must not be resized after opening.
struct Face {
    FontSource source;
    std::vector<char> bytes;  // system files only; embedded bytes live in the program
    FT_Face face = nullptr;
};

// Glyph index 0 means the font lacks the character; a face that was not opened has none.
bool has_glyph(const Face& f, char32_t c) { return f.face != nullptr && FT_Get_Char_Index(f.face, c) != 0; }

// Writes inclusive first/last pairs and a closing 0: 65, 66, 67, 97 becomes 65, 67, 97, 97, 0.
// Input must be ascending for runs to be found.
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
    // Held by pointer so that Face addresses survive vector growth; the maps and returned merges
    // refer to them.
    std::vector<std::unique_ptr<Face>> embedded, system;
    // Keyed by path and face index, as one file may hold several faces. Null marks a file that was
    // refused.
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
            // Opened at its end so that tellg gives the size.
            std::ifstream in(utf8::to_path(file.path), std::ios::binary | std::ios::ate);
            const auto size = in ? static_cast<std::size_t>(in.tellg()) : 0;
            if (size > 0 && size <= kMaxSystemFontBytes) {
                f->bytes.resize(size);
                in.seekg(0);
                // Outlines only: 1.86's FreeType builder cannot scale bitmap-only (CBDT) faces.
                if (in.read(f->bytes.data(), static_cast<std::streamsize>(size)) &&
                    open(*f, f->bytes.data(), size, file.index) && FT_IS_SCALABLE(f->face)) {
                    f->source = {file.path, f->bytes.data(), size, file.index};
                    result = f.get();
                    system.push_back(std::move(f));
                } else if (f->face) {
                    // Face has no destructor to close it, so a rejected face is released before
                    // its bytes go.
                    FT_Done_Face(f->face);
                }
            }
        }
        // Refusals are stored too, so the file is not read again for the next character.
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
    // Without a library each open fails, so pick finds no glyphs and returns no merges.
    if (FT_Init_FreeType(&m->library) != 0) m->library = nullptr;
}

FontSources::~FontSources() {
    auto done = [](Face& f) {
        if (f.face) FT_Done_Face(f.face);
    };
    // Faces are closed before the library, which would otherwise destroy them itself and leave
    // these pointers dangling.
    done(m->base);
    for (auto& f : m->embedded) done(*f);
    for (auto& f : m->system) done(*f);
    if (m->library) FT_Done_FreeType(m->library);
}

void FontSources::setBase(const void* data, std::size_t size) {
    std::lock_guard lock(m->mutex);
    // The first base that opens stays; after a failed open another call may try again.
    if (m->base.face) return;
    m->open(m->base, data, size, 0);
}

// Add fonts before the first pick: choices are cached, including "none", and a later font does not
// change them.
void FontSources::addEmbedded(std::string name, const void* data, std::size_t size) {
    std::lock_guard lock(m->mutex);
    for (const auto& f : m->embedded)
        if (f->source.name == name) return;
    auto f = std::make_unique<Face>();
    f->source = {std::move(name), data, size, 0};
    if (m->open(*f, data, size, 0)) m->embedded.push_back(std::move(f));
}

// Expects ascending characters, since each face's list keeps the input order that append_ranges
// relies on.
std::vector<FontSources::Merge> FontSources::pick(const std::vector<ImWchar>& characters) {
    std::lock_guard lock(m->mutex);
    std::map<const Face*, std::vector<ImWchar>> by_face;
    for (ImWchar c : characters) {
        if (has_glyph(m->base, c)) continue;
        auto it = m->chosen.find(c);
        if (it == m->chosen.end()) it = m->chosen.emplace(c, m->face_for(c)).first;
        // Characters that no font draws are left out of the result.
        if (it->second) by_face[it->second].push_back(c);
    }
    std::vector<Merge> merges;
    auto add = [&](const Face& f) {
        auto it = by_face.find(&f);
        if (it == by_face.end()) return;
        // Points into the Face, so a merge is usable only while this FontSources exists.
        Merge merge{&f.source, {}};
        append_ranges(merge.ranges, it->second);
        merges.push_back(std::move(merge));
    };
    // Walks the lists rather than by_face, whose pointer order is arbitrary, so embedded fonts
    // come before system ones.
    for (const auto& f : m->embedded) add(*f);
    for (const auto& f : m->system) add(*f);
    return merges;
}

std::size_t FontSources::systemFontCount() const {
    std::lock_guard lock(m->mutex);
    return m->system.size();
}

}  // namespace panel
