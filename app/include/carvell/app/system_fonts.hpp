#pragma once
// The system's own fonts, for characters the embedded ones lack (Hangul, Arabic, emoji,
// any script): one interface, one file per OS. Linux asks fontconfig, loaded at run time
// so the program does not depend on it; Windows looks in the system font folder.
#include <string>
#include <vector>

namespace system_fonts {

struct FontFile {
    std::string path;  // UTF-8
    int index = 0;     // face inside a collection (.ttc)
};

// Font files of the system worth trying for the code point, best first; they may still
// lack the glyph (the caller checks). Empty when the OS has no suggestion.
std::vector<FontFile> fonts_for(char32_t code_point);

}  // namespace system_fonts
