#include <backends/imgui_impl_opengl3.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "carvell/app/frame_pacing.hpp"
#include "carvell/app/emoji_sequences.hpp"
#include "carvell/app/font_sources.hpp"
#include "carvell/app/glyph_set.hpp"
#include "carvell/app/romfs.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"

ImFont* bold_font = nullptr;

namespace panel {

Fonts g_fonts;

namespace {
// The atlas reads the ranges when it is built and keeps pointing at them.
const ImWchar kIconRanges[] = {0xEA60, 0xEC25, 0};

GlyphSet g_text_glyphs(kMaxTextGlyphs, kMaxServerTextGlyphs);
GlyphSet g_name_glyphs(kMaxNameGlyphs);
GlyphCollector g_collector;
std::chrono::steady_clock::time_point g_last_build{};
bool g_pending = false;
float g_baked_scale = 1.0f;

ImFont* add_font(ImFontAtlas& atlas, const char* path, float size, ImFontConfig config, const ImWchar* ranges) {
    auto resource = romfs::get(path);
    // Embedded bytes live for the whole program: the atlas must never free them.
    config.FontDataOwnedByAtlas = false;
    return atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(resource.data()), static_cast<int>(resource.size()), size,
                                      &config, ranges);
}

FontSources& font_sources() {
    static FontSources sources;
    static std::once_flag once;
    std::call_once(once, [] {
        auto base = romfs::get("fonts/JetBrainsMono.ttf");
        sources.setBase(base.data(), base.size());
        auto fallback = romfs::get("fonts/DroidSansFallback.ttf");
        sources.addEmbedded("fonts/DroidSansFallback.ttf", fallback.data(), fallback.size());
    });
    return sources;
}

// The atlas keeps pointing at the merged fonts' ranges: they live until the next bake.
std::deque<std::vector<ImWchar>> g_merge_ranges;

// Colour bitmap glyphs (emoji) go into the atlas as custom rectangles, painted once it is built.
struct PendingColourGlyph {
    ImFont* font;
    ImWchar c;
    int rect;
    const ColourGlyph* glyph;
};
std::vector<PendingColourGlyph> g_colour_glyphs;

// Rasterised once per character (or composed glyph) and size, a failure too, not at every
// bake nor once per font of the same size: decoding a strike costs far more than copying
// it. The glyph sets bound what enters; the cap only guards against sizes piling up
// across scale changes.
struct ColourKey {
    bool by_index;  // a glyph index of the colour emoji font, not a character
    unsigned id;
    float size;
    auto operator<=>(const ColourKey&) const = default;
};
std::map<ColourKey, std::optional<ColourGlyph>> g_colour_cache;
constexpr std::size_t kMaxCachedColourGlyphs = 4096;

const ColourGlyph* colour_glyph(const FontSource& source, ImWchar c, float em) {
    auto [it, added] = g_colour_cache.try_emplace({false, static_cast<unsigned>(c), em});
    if (added) {
        ColourGlyph glyph;
        if (font_sources().rasterise(source, c, em, glyph)) it->second = std::move(glyph);
    }
    return it->second ? &*it->second : nullptr;
}

const ColourGlyph* composed_glyph(const FontSource& source, unsigned index, float em) {
    auto [it, added] = g_colour_cache.try_emplace({true, index, em});
    if (added) {
        ColourGlyph glyph;
        if (font_sources().rasterise_glyph(source, index, em, glyph)) it->second = std::move(glyph);
    }
    return it->second ? &*it->second : nullptr;
}

// Emoji sequences as the colour emoji font composes them (0: it does not), kept for the
// run like the characters' fonts; bounded by the glyph sets, the cap guards resets.
std::map<std::u32string, unsigned> g_composed;
constexpr std::size_t kMaxComposed = 4096;

// The sequences this bake draws as one glyph: each its private code point and glyph.
struct BakedSequence {
    char32_t code_point;
    unsigned glyph;
};
std::map<std::u32string, BakedSequence> g_sequences;
const FontSource* g_emoji_source = nullptr;
// What the last bake holds, for substitute_sequences once its atlas is in use.
std::shared_ptr<const emoji::SequenceMap> g_baked_sequences;

// The texts' sequences (names among them) that the colour emoji font composes. Every text
// font gets them all, so a substituted sequence has a glyph whichever font draws it.
void compose_sequences() {
    g_sequences.clear();
    g_emoji_source = nullptr;
    if (g_text_glyphs.sequences().empty()) return;
    g_emoji_source = font_sources().colour_emoji();
    if (g_emoji_source == nullptr) return;
    if (g_composed.size() > kMaxComposed) g_composed.clear();
    for (const std::u32string& sequence : g_text_glyphs.sequences()) {
        if (g_sequences.size() >= emoji::kMaxSequenceCodePointsInUse) return;
        auto [it, added] = g_composed.try_emplace(sequence, 0u);
        if (added) it->second = font_sources().compose(*g_emoji_source, sequence);
        if (it->second == 0) continue;
        const auto code_point = static_cast<char32_t>(emoji::kFirstSequenceCodePoint + g_sequences.size());
        g_sequences.emplace(sequence, BakedSequence{code_point, it->second});
    }
}

// The sequences as custom rectangles, like the colour characters. One that cannot be drawn
// at a size is not substituted at all: it stays its parts in every font (a font added
// before then keeps an unused glyph).
void add_sequence_glyphs(ImFontAtlas& atlas, ImFont* into, float size) {
    if (g_emoji_source == nullptr) return;
    const float em = size * font_sources().base_em();
    for (auto it = g_sequences.begin(); it != g_sequences.end();) {
        const ColourGlyph* g = composed_glyph(*g_emoji_source, it->second.glyph, em);
        if (g == nullptr) {
            it = g_sequences.erase(it);
            continue;
        }
        const auto c = static_cast<ImWchar>(it->second.code_point);
        const int rect =
            atlas.AddCustomRectFontGlyph(into, c, g->width, g->height, g->advance, ImVec2(g->offset_x, g->offset_y));
        g_colour_glyphs.push_back({into, c, rect, g});
        ++it;
    }
}

void add_colour_glyphs(ImFontAtlas& atlas, ImFont* into, float size, const FontSources::Merge& merge) {
    for (std::size_t i = 0; i + 1 < merge.ranges.size(); i += 2)
        for (unsigned c = merge.ranges[i]; c <= merge.ranges[i + 1]; ++c) {
            const ColourGlyph* g = colour_glyph(*merge.source, static_cast<ImWchar>(c), size);
            if (g == nullptr) continue;
            const int rect = atlas.AddCustomRectFontGlyph(into, static_cast<ImWchar>(c), g->width, g->height,
                                                          g->advance, ImVec2(g->offset_x, g->offset_y));
            g_colour_glyphs.push_back({into, static_cast<ImWchar>(c), rect, g});
        }
}

void paint_colour_glyphs(ImFontAtlas& atlas) {
    if (g_colour_glyphs.empty()) return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const auto& pending : g_colour_glyphs) {
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(pending.rect);
        if (rect == nullptr || !rect->IsPacked() || rect->X + rect->Width > width || rect->Y + rect->Height > height)
            continue;
        const ColourGlyph& g = *pending.glyph;
        for (int y = 0; y < g.height; ++y)
            std::copy_n(&g.rgba[static_cast<std::size_t>(y) * g.width * 4], static_cast<std::size_t>(g.width) * 4,
                        pixels + (static_cast<std::size_t>(rect->Y + y) * width + rect->X) * 4);
        // Drawn in their own colours, not tinted by the text's.
        if (const ImFontGlyph* glyph = pending.font->FindGlyphNoFallback(pending.c))
            const_cast<ImFontGlyph*>(glyph)->Colored = 1;
    }
    atlas.TexPixelsUseColors = true;
    g_colour_glyphs.clear();
}

// Characters JetBrains Mono lacks come from the embedded fallback (CJK among them), then
// from the system's fonts: Hangul, Arabic, emoji, any script it has a font for.
void merge_fallbacks(ImFontAtlas& atlas, ImFont* into, float size, GlyphSet& glyphs) {
    add_sequence_glyphs(atlas, into, size);
    if (glyphs.size() == 0) return;
    std::vector<ImWchar> characters = glyphs.characters();
    // Joiners and selectors left between the parts of a sequence draw as nothing, not as
    // whatever a font makes of them.
    std::vector<ImWchar> invisible;
    std::erase_if(characters, [&](ImWchar c) {
        if (!emoji::invisible(c)) return false;
        invisible.push_back(c);
        return true;
    });
    for (ImWchar c : invisible) atlas.AddCustomRectFontGlyph(into, c, 1, 1, 0.0f, ImVec2(0, 0));
    for (auto& merge : font_sources().pick(characters)) {
        if (merge.source->colour_bitmap) {
            add_colour_glyphs(atlas, into, size * merge.scale, merge);
            continue;
        }
        ImFontConfig config;
        config.MergeMode = true;
        config.FontDataOwnedByAtlas = false;  // read once, kept for the run
        config.FontNo = merge.source->index;
        // Layered colour glyphs (emoji) keep their colours.
        config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
        g_merge_ranges.push_back(std::move(merge.ranges));
        // As tall as the base's letters (FontSources::Merge); Dear ImGui's FreeType builder
        // puts every merged font's baseline on the base's.
        atlas.AddFontFromMemoryTTF(const_cast<void*>(merge.source->data), static_cast<int>(merge.source->size),
                                   size * merge.scale, &config, g_merge_ranges.back().data());
    }
}

// The base font's glyphs win over the fallbacks': it is added first.
ImFont* add_text_font(ImFontAtlas& atlas, const char* path, float size, GlyphSet& glyphs) {
    ImFont* font = add_font(atlas, path, size, ImFontConfig(), glyphs.ranges());
    merge_fallbacks(atlas, font, size, glyphs);
    return font;
}

// Sizes are screen units, baked at the window's scale so text stays sharp.
Fonts bake(ImFontAtlas& atlas, float scale) {
    atlas.Clear();
    g_merge_ranges.clear();
    g_colour_glyphs.clear();
    if (g_colour_cache.size() > kMaxCachedColourGlyphs) g_colour_cache.clear();
    compose_sequences();
    // Only the rows the glyphs use: a smaller texture is a cheaper first upload.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    Fonts fonts;
    fonts.regular = add_font(atlas, "fonts/JetBrainsMono.ttf", 16.0f * scale, ImFontConfig(), g_text_glyphs.ranges());
    ImFontConfig icons;
    icons.MergeMode = true;
    icons.GlyphMinAdvanceX = 20.0f * scale;
    icons.GlyphOffset = ImVec2(0.0f, 4.0f * scale);
    add_font(atlas, "fonts/codicons.ttf", 14.0f * scale, icons, kIconRanges);
    merge_fallbacks(atlas, fonts.regular, 16.0f * scale, g_text_glyphs);
    // Nothing draws in bold: the face keeps its Latin base, and no fallback is baked into it.
    fonts.bold = add_font(atlas, "fonts/JetBrainsMono-Bold.ttf", 16.0f * scale, ImFontConfig(), kLatinBase);
    // Dear ImGui 1.86 cannot scale a font per draw call: the larger sizes are baked too.
    fonts.heading = add_font(atlas, "fonts/JetBrainsMono.ttf", 24.0f * scale, ImFontConfig(), kLatinBase);
    fonts.title = add_text_font(atlas, "fonts/JetBrainsMono.ttf", 40.0f * scale, g_name_glyphs);
    atlas.Build();
    paint_colour_glyphs(atlas);
    auto sequences = std::make_shared<emoji::SequenceMap>();
    for (const auto& [sequence, baked] : g_sequences) sequences->emplace(sequence, baked.code_point);
    g_baked_sequences = std::move(sequences);
    g_baked_scale = scale;
    bold_font = fonts.bold;
    g_fonts = fonts;
    g_last_build = std::chrono::steady_clock::now();
    return fonts;
}

// Texts shown outside the records: the folders on the settings page.
bool collect_glyphs() {
    const std::string folders[] = {utf8::from_path(steam_path), utf8::from_path(game_path)};
    std::string_view views[] = {folders[0], folders[1]};
    std::lock_guard lock(g_servers_mutex);
    return g_collector.collect(g_servers, views, 2, g_name_glyphs, g_text_glyphs);
}

// The text of the field being typed into, so its new characters draw while they are typed
// (a name is drawn large once added: it feeds both sets). Masked fields show no characters.
bool collect_typed_glyphs() {
    if (ImGui::GetCurrentContext() == nullptr) return false;
    const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    if (state.ID == 0 || state.ID != ImGui::GetActiveID() || (state.Flags & ImGuiInputTextFlags_Password)) return false;
    const int length = std::min(state.CurLenW, state.TextW.Size);
    std::string text(static_cast<std::size_t>(length) * 4 + 1, '\0');
    text.resize(static_cast<std::size_t>(
        ImTextStrToUtf8(text.data(), static_cast<int>(text.size()), state.TextW.Data, state.TextW.Data + length)));
    return g_name_glyphs.addText(text) | g_text_glyphs.addText(text);
}

std::future<std::unique_ptr<ImFontAtlas>> g_baking;
float g_baking_scale = 1.0f;
float g_wanted_scale = 1.0f;
std::unique_ptr<ImFontAtlas> g_baked_atlas;
// The worker's sequences, published when its atlas is taken into use.
std::shared_ptr<const emoji::SequenceMap> g_worker_sequences;

// A start-up made slow on purpose, for the test that ends the launcher while its first
// fonts are being made.
void slow_first_bake_if_asked() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* delay = std::getenv("CARVELL_SLOW_FIRST_BAKE_MS");
        if (delay != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    });
}

std::unique_ptr<ImFontAtlas> bake_atlas(float scale) {
    slow_first_bake_if_asked();
    auto atlas = std::make_unique<ImFontAtlas>();
    collect_glyphs();
    bake(*atlas, scale);
    g_worker_sequences = g_baked_sequences;
    // The renderer uploads RGBA: converted here too, off the UI thread.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    return atlas;
}
}  // namespace

Fonts load_fonts(ImGuiIO& io) {
    collect_glyphs();
    Fonts fonts = bake(*io.Fonts, ui_scale());
    emoji::publish(g_baked_sequences);
    return fonts;
}

void begin_baking_fonts(float scale) {
    if (g_baked_atlas) return;
    g_wanted_scale = scale;
    if (g_baking.valid()) {
        // One bake at a time: the glyph sets and ranges are shared. The next starts when
        // this one is waited for.
        if (g_baking.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        if (g_baking_scale == scale) return;
        g_baking.get();
    }
    g_baking_scale = scale;
    g_baking = std::async(std::launch::async, bake_atlas, scale);
}

bool wait_for_baked_fonts(const std::function<bool()>& give_up) {
    while (g_baking.valid()) {
        if (give_up()) return false;
        if (g_baking.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) continue;
        if (g_baking_scale == g_wanted_scale) return true;
        begin_baking_fonts(g_wanted_scale);
    }
    return true;
}

ImFontAtlas* baked_font_atlas() {
    if (!g_baked_atlas) {
        wait_for_baked_fonts([] { return false; });
        g_baked_atlas = g_baking.valid() ? g_baking.get() : bake_atlas(ui_scale());
        emoji::publish(g_worker_sequences);
    }
    return g_baked_atlas.get();
}

void release_font_atlas() {
    if (g_baking.valid()) g_baking.get();
    g_baked_atlas.reset();
    emoji::publish(nullptr);
}

void reset_glyph_sets() {
    g_text_glyphs = GlyphSet(kMaxTextGlyphs, kMaxServerTextGlyphs);
    g_name_glyphs = GlyphSet(kMaxNameGlyphs);
    g_collector = GlyphCollector();
}

void take_glyphs_of(std::string_view text) {
    if (!(g_name_glyphs.addText(text) | g_text_glyphs.addText(text))) return;
    g_pending = true;
    frames::redraw_at(std::chrono::steady_clock::now());  // the next frame bakes them, with no input needed
}

bool refresh_fonts(ImGuiIO& io) {
    g_pending |= collect_glyphs();
    g_pending |= collect_typed_glyphs();
    static bool warned = false;  // once a run: a hostile text would repeat it every frame
    if ((g_text_glyphs.takeRefused() | g_name_glyphs.takeRefused()) && !warned) {
        warned = true;
        logger::warn("Too many different characters to draw; the rest are shown as '?'");
    }
    // A new scale is baked at once: until then every text would be drawn at the old size.
    const bool rescaled = g_baked_scale != ui_scale();
    if (!rescaled && !g_pending) return false;
    if (!rescaled && std::chrono::steady_clock::now() - g_last_build < kMinRebuildInterval) {
        frames::redraw_at(g_last_build + kMinRebuildInterval);  // the new characters are baked then
        return false;
    }
    g_pending = false;
    bake(*io.Fonts, ui_scale());
    emoji::publish(g_baked_sequences);
    // Dear ImGui 1.86's renderer keeps the old atlas texture until told.
    if (io.BackendRendererUserData != nullptr) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    return true;
}

}  // namespace panel
