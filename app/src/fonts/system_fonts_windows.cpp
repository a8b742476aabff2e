// The fonts every Windows installation carries, from its font folder, tried in an order
// that suits the character's script.
#include <windows.h>

#include <filesystem>
#include <vector>

#include "carvell/app/emoji_sequences.hpp"
#include "carvell/app/system_fonts.hpp"
#include "carvell/core/utf8.hpp"

namespace system_fonts {

namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// The first match wins, so Hangul is tested before the wide CJK range. U+3131 also lies within
// 0x2E80 to 0x9FFF and would otherwise start with msyh.ttc instead of malgun.ttf.
std::vector<const char*> preferred_files(char32_t c) {
    if (in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xAC00, 0xD7AF)) return {"malgun.ttf"};
    if (in(c, 0x2E80, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF00, 0xFFEF) || c >= 0x20000)
        return {"msyh.ttc", "msgothic.ttc", "simsun.ttc", "malgun.ttf"};
    // Emoji and the parts of their sequences: the colour font first.
    if (emoji::prefers_colour(c) || c >= 0x1F000) return {"seguiemj.ttf", "seguisym.ttf"};
    return {};
}

// Everything else, widest coverage first.
constexpr const char* kGeneralFiles[] = {"segoeui.ttf", "seguisym.ttf", "arial.ttf",   "tahoma.ttf",
                                         "nirmala.ttf", "ebrima.ttf",   "leelawui.ttf", "gadugi.ttf",
                                         "seguiemj.ttf", "malgun.ttf",  "msyh.ttc"};

std::filesystem::path font_folder() {
    wchar_t buffer[MAX_PATH];
    // On success this is the length without the terminator. It is 0 on failure, and the size
    // needed when the buffer is too small; both give an empty path.
    const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::filesystem::path(std::wstring(buffer, n)) / L"Fonts";
}

}  // namespace

std::vector<FontFile> fonts_for(char32_t code_point) {
    // Looked up on the first call and kept, so a failed lookup gives empty lists for the whole
    // run.
    static const std::filesystem::path folder = font_folder();
    if (folder.empty()) return {};
    std::vector<FontFile> found;
    auto add = [&](const char* name) {
        const std::filesystem::path path = folder / name;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return;
        const std::string text = utf8::from_path(path);
        // A file can stand in both lists and keeps its earlier place: for U+AC00 malgun.ttf comes
        // first and is skipped when the general list reaches it.
        for (const auto& f : found)
            if (f.path == text) return;
        found.push_back(FontFile{text, 0});
    };
    for (const char* name : preferred_files(code_point)) add(name);
    for (const char* name : kGeneralFiles) add(name);
    return found;
}

}  // namespace system_fonts
