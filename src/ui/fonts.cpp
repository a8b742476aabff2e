#include <stdexcept>

#include "logger.hpp"
#include "romfs.hpp"
#include "ui/ui.hpp"

ImFont* bold_font = nullptr;

namespace panel {

Fonts g_fonts;

namespace {
// The atlas reads the ranges when it is built and keeps pointing at them.
const ImWchar kIconRanges[] = {0xEA60, 0xEC25, 0};

ImFont* add_font(ImGuiIO& io, const char* path, float size, ImFontConfig config, const ImWchar* ranges = kTextGlyphRanges) {
    auto resource = romfs::get(path);
    // Embedded bytes live for the whole program: the atlas must never free them.
    config.FontDataOwnedByAtlas = false;
    return io.Fonts->AddFontFromMemoryTTF(const_cast<std::byte*>(resource.data()), static_cast<int>(resource.size()),
                                          size, &config, ranges);
}
}  // namespace

Fonts load_fonts(ImGuiIO& io) {
    Fonts fonts;
    fonts.regular = add_font(io, "fonts/JetBrainsMono.ttf", 16.0f, ImFontConfig());
    ImFontConfig icons;
    icons.MergeMode = true;
    icons.GlyphMinAdvanceX = 20.0f;
    icons.GlyphOffset = ImVec2(0.0f, 4.0f);
    add_font(io, "fonts/codicons.ttf", 14.0f, icons, kIconRanges);
    fonts.bold = add_font(io, "fonts/JetBrainsMono-Bold.ttf", 16.0f, ImFontConfig());
    // Dear ImGui 1.86 cannot scale a font per draw call: the larger sizes are baked too.
    fonts.heading = add_font(io, "fonts/JetBrainsMono.ttf", 24.0f, ImFontConfig());
    fonts.title = add_font(io, "fonts/JetBrainsMono.ttf", 40.0f, ImFontConfig());
    io.Fonts->Build();
    bold_font = fonts.bold;
    g_fonts = fonts;
    return fonts;
}

}  // namespace panel
