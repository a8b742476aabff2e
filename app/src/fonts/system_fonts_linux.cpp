// fontconfig, opened with dlopen: systems without it still run the launcher (with the
// embedded fonts only), and the package's library list stays short.
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <mutex>

#include "carvell/app/emoji_sequences.hpp"
#include "carvell/app/system_fonts.hpp"

namespace system_fonts {

namespace {

struct Fontconfig {
    decltype(&FcInitLoadConfigAndFonts) init_load_config_and_fonts = nullptr;
    decltype(&FcPatternCreate) pattern_create = nullptr;
    decltype(&FcPatternDestroy) pattern_destroy = nullptr;
    decltype(&FcCharSetCreate) charset_create = nullptr;
    decltype(&FcCharSetDestroy) charset_destroy = nullptr;
    decltype(&FcCharSetAddChar) charset_add_char = nullptr;
    decltype(&FcPatternAddCharSet) pattern_add_charset = nullptr;
    decltype(&FcPatternAddBool) pattern_add_bool = nullptr;
    decltype(&FcConfigSubstitute) config_substitute = nullptr;
    decltype(&FcDefaultSubstitute) default_substitute = nullptr;
    decltype(&FcFontSort) font_sort = nullptr;
    decltype(&FcFontSetDestroy) font_set_destroy = nullptr;
    decltype(&FcPatternGetCharSet) pattern_get_charset = nullptr;
    decltype(&FcCharSetHasChar) charset_has_char = nullptr;
    decltype(&FcPatternGetString) pattern_get_string = nullptr;
    decltype(&FcPatternGetInteger) pattern_get_integer = nullptr;
    decltype(&FcPatternGetBool) pattern_get_bool = nullptr;
    FcConfig* config = nullptr;
};

template <typename F>
bool load(void* lib, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

// Loaded once; null when the library or one of its functions is missing.
const Fontconfig* fontconfig() {
    static Fontconfig fc;
    static bool ok = [] {
        void* lib = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        bool all = load(lib, fc.init_load_config_and_fonts, "FcInitLoadConfigAndFonts") &&
                   load(lib, fc.pattern_create, "FcPatternCreate") &&
                   load(lib, fc.pattern_destroy, "FcPatternDestroy") &&
                   load(lib, fc.charset_create, "FcCharSetCreate") &&
                   load(lib, fc.charset_destroy, "FcCharSetDestroy") &&
                   load(lib, fc.charset_add_char, "FcCharSetAddChar") &&
                   load(lib, fc.pattern_add_charset, "FcPatternAddCharSet") &&
                   load(lib, fc.pattern_add_bool, "FcPatternAddBool") &&
                   load(lib, fc.config_substitute, "FcConfigSubstitute") &&
                   load(lib, fc.default_substitute, "FcDefaultSubstitute") &&
                   load(lib, fc.font_sort, "FcFontSort") && load(lib, fc.font_set_destroy, "FcFontSetDestroy") &&
                   load(lib, fc.pattern_get_charset, "FcPatternGetCharSet") &&
                   load(lib, fc.charset_has_char, "FcCharSetHasChar") &&
                   load(lib, fc.pattern_get_string, "FcPatternGetString") &&
                   load(lib, fc.pattern_get_integer, "FcPatternGetInteger") &&
                   load(lib, fc.pattern_get_bool, "FcPatternGetBool");
        if (all) fc.config = fc.init_load_config_and_fonts();
        return all && fc.config != nullptr;  // the library stays loaded for the run
    }();
    return ok ? &fc : nullptr;
}

std::mutex g_mutex;
// The best few that have the character: the first may be one the atlas cannot use.
constexpr std::size_t kMaxSuggestions = 4;

// The fonts fontconfig sorts best for the code point that have it, appended to `found`
// unless already there. With `colour`, only colour fonts, asked for first.
void query(const Fontconfig* fc, char32_t code_point, bool colour, std::vector<FontFile>& found) {
    FcPattern* pattern = fc->pattern_create();
    FcCharSet* chars = fc->charset_create();
    fc->charset_add_char(chars, code_point);
    fc->pattern_add_charset(pattern, FC_CHARSET, chars);
    // Scalable fonts only: a plain bitmap font comes in fixed sizes. Fontconfig counts colour
    // strikes (emoji) as scalable; FontSources scales those itself.
    fc->pattern_add_bool(pattern, FC_SCALABLE, FcTrue);
    // Without it, DejaVu Sans's outlines come before Noto Color Emoji for most emoji.
    if (colour) fc->pattern_add_bool(pattern, FC_COLOR, FcTrue);
    fc->config_substitute(fc->config, pattern, FcMatchPattern);
    fc->default_substitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = fc->font_sort(fc->config, pattern, FcTrue, nullptr, &result);
    for (int i = 0; set != nullptr && i < set->nfont && found.size() < kMaxSuggestions; ++i) {
        FcPattern* font = set->fonts[i];
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        if (fc->pattern_get_charset(font, FC_CHARSET, 0, &has) != FcResultMatch || !fc->charset_has_char(has, code_point))
            continue;
        FcBool is_colour = FcFalse;
        if (colour && (fc->pattern_get_bool(font, FC_COLOR, 0, &is_colour) != FcResultMatch || !is_colour)) continue;
        if (fc->pattern_get_string(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) continue;
        int index = 0;
        fc->pattern_get_integer(font, FC_INDEX, 0, &index);
        FontFile candidate{reinterpret_cast<const char*>(file), index};
        bool known = false;
        for (const auto& f : found) known |= f.path == candidate.path && f.index == candidate.index;
        if (!known) found.push_back(std::move(candidate));
    }
    if (set != nullptr) fc->font_set_destroy(set);
    fc->pattern_destroy(pattern);
    fc->charset_destroy(chars);
}

}  // namespace

std::vector<FontFile> fonts_for(char32_t code_point) {
    std::lock_guard lock(g_mutex);
    const Fontconfig* fc = fontconfig();
    if (fc == nullptr) return {};
    std::vector<FontFile> found;
    if (emoji::prefers_colour(code_point)) query(fc, code_point, true, found);
    query(fc, code_point, false, found);
    return found;
}

}  // namespace system_fonts
