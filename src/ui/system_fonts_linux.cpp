// fontconfig, opened with dlopen: systems without it still run the launcher (with the
// embedded fonts only), and the package's library list stays short.
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <mutex>

#include "ui/system_fonts.hpp"

namespace system_fonts {

namespace {

// Function pointers typed from the fontconfig header. decltype does not evaluate its operand, so
// the signatures are checked by the compiler while the program gets no link dependency on the
// library.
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
    decltype(&FcFontMatch) font_match = nullptr;
    decltype(&FcPatternGetString) pattern_get_string = nullptr;
    decltype(&FcPatternGetInteger) pattern_get_integer = nullptr;
    FcConfig* config = nullptr;
};

// F is deduced from the field passed in, so the cast follows the header's signature. A missing
// symbol leaves the field null and returns false.
template <typename F>
bool load(void* lib, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

// Loaded once; null when the library or one of its functions is missing.
const Fontconfig* fontconfig() {
    // Declared before ok, whose initialiser fills it. The language runs that initialiser once,
    // even with several threads, so a failed load is remembered and not tried again.
    static Fontconfig fc;
    static bool ok = [] {
        void* lib = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        // Stops at the first missing function and leaves the remaining pointers null, which is why
        // nothing may be called through fc unless all is true.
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
                   load(lib, fc.font_match, "FcFontMatch") &&
                   load(lib, fc.pattern_get_string, "FcPatternGetString") &&
                   load(lib, fc.pattern_get_integer, "FcPatternGetInteger");
        if (all) fc.config = fc.init_load_config_and_fonts();
        return all && fc.config != nullptr;  // the library stays loaded for the run
    }();
    return ok ? &fc : nullptr;
}

// Held by fonts_for for the whole lookup, so fontconfig and its shared configuration are used by
// one thread at a time.
std::mutex g_mutex;

}  // namespace

// Returns at most one font file, the closest match fontconfig finds for the character, or an empty
// list when the library or a match is not available.
std::vector<FontFile> fonts_for(char32_t code_point) {
    std::lock_guard lock(g_mutex);
    const Fontconfig* fc = fontconfig();
    if (fc == nullptr) return {};
    FcPattern* pattern = fc->pattern_create();
    FcCharSet* chars = fc->charset_create();
    fc->charset_add_char(chars, code_point);
    // The pattern keeps its own reference to the set, so chars still has to be destroyed
    // separately at the end.
    fc->pattern_add_charset(pattern, FC_CHARSET, chars);
    // Outline fonts only: bitmap strikes come in fixed sizes the atlas cannot scale.
    fc->pattern_add_bool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before font_match: the first applies the user's configuration
    // rules, the second fills in values that are still unset.
    fc->config_substitute(fc->config, pattern, FcMatchPattern);
    fc->default_substitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = fc->font_match(fc->config, pattern, &result);
    std::vector<FontFile> found;
    // Points into memory owned by match, so it may be used only until match is destroyed.
    FcChar8* file = nullptr;
    if (match != nullptr && fc->pattern_get_string(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        // Picks the face inside a collection file; it stays 0 when the pattern carries no index.
        int index = 0;
        fc->pattern_get_integer(match, FC_INDEX, 0, &index);
        found.push_back(FontFile{reinterpret_cast<const char*>(file), index});
    }
    if (match != nullptr) fc->pattern_destroy(match);
    fc->pattern_destroy(pattern);
    fc->charset_destroy(chars);
    return found;
}

}  // namespace system_fonts
