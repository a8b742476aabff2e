#pragma once
// The launcher window, drawn once per frame on the UI thread.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <cstddef>
#include <string>
#include <string_view>

#include "carvell/app/view_state.hpp"
#include "carvell/core/panels.hpp"

// Fonts baked at start-up (see ui/fonts.cpp); bold_font belongs to start-up.
extern ImFont* bold_font;

namespace panel {

// Sizes in screen units, baked at the window's scale (ui/scale.hpp).
struct Fonts {
    ImFont* regular = nullptr;   // 16 with the icon glyphs merged
    ImFont* bold = nullptr;      // 16 bold, the Latin base only
    ImFont* heading = nullptr;   // 24, settings page titles
    ImFont* title = nullptr;     // 40, the server name
};
// Adds the fonts from the embedded files to the atlas and builds it: the Latin base plus
// the characters the glyph sets hold (ui/glyph_set.hpp).
Fonts load_fonts(ImGuiIO& io);
extern Fonts g_fonts;
// The same fonts baked into an atlas of their own on a worker thread, so start-up does
// not wait for them: begin before the window is made, then hand the atlas to
// ImGui::CreateContext (which waits for it if needed). Only while no Dear ImGui context
// exists: the library's allocator counts into the current context. The atlas outlives
// the context; release it after ImGui::DestroyContext. Baked at the given scale: called
// again with another scale, the bake at the new scale follows the one in flight (one at
// a time: they share the glyph sets). A scale set after the context exists is baked again
// by refresh_fonts.
void begin_baking_fonts(float scale);
// Waits for the bakes begun, asking give_up between short waits, so a request to end is
// heard while the fonts are still being made. False when it gave up.
bool wait_for_baked_fonts(const std::function<bool()>& give_up);
ImFontAtlas* baked_font_atlas();
void release_font_atlas();
// Between frames on the UI thread: takes the characters of the texts now shown and, when
// new ones arrived, bakes the atlas again (and the renderer's texture, when there is
// one). Rebuilds are at least kMinRebuildInterval apart, except for a new scale, which
// is baked at once. True when it rebuilt.
bool refresh_fonts(ImGuiIO& io);
// Takes the characters of a text shown outside the records (a join link's name): the
// next refresh_fonts bakes them.
void take_glyphs_of(std::string_view text);
// Forgets the characters taken so far (the next bake holds the base alone): for tests
// that start from a fresh window.
void reset_glyph_sets();
// Drops what Undo would put back: for tests that start from a fresh list.
void forget_deleted_server();
// Closes "Add New Server" (its fields are kept): a join link's dialog takes its place.
void close_add_server_dialog();
// Presses PLAY for the selected server, as the footer's button does. False (nothing
// happens) while a game is starting or running.
bool press_play();
// Empties the list's search and filters and shows it in the player's order again: for tests
// that start from a fresh list.
void forget_list_view();
inline constexpr auto kMinRebuildInterval = std::chrono::milliseconds(250);
// Most characters beyond the base taken for all texts, of them what servers' own texts
// may fill (the rest stays for names and the window's words), and for server names (which
// the information panel also draws at 40 px).
inline constexpr std::size_t kMaxTextGlyphs = 2048;
inline constexpr std::size_t kMaxServerTextGlyphs = 1536;
inline constexpr std::size_t kMaxNameGlyphs = 384;

// Seals and stores the password typed into the settings' field, if an edit is pending:
// when the field lets go, and before the save at exit. UI thread, without the record lock.
void seal_pending_password();

}  // namespace panel

// Frame and chrome.
void ui();
void render_main();
// The main, settings and server list views share one window frame: set before each Begin.
void place_view_window();
void settings();
void menu_bar();
void background();

// Panels.
void server_list();
void server_info();
void ServerSettings();
void page0();
void page1();
void footer();
// The dialog of a join link handed to this launcher (link_handover.hpp): over every view.
void join_dialog();

// Widgets.
// Character widths of the current font, for the text layout in panel_logic.
panel::Advance font_advance();
// "…" when the current font has it, else three dots.
const char* ellipsis_text();
// The text as it fits width in the current font: whole, or cut at a character boundary
// and ended with the ellipsis.
std::string ClippedText(const std::string& text, float width);
// A table cell's text clipped to the cell's width; while the cell is hovered a tooltip
// shows all of it. Returns the width the whole text would need.
float CellText(const std::string& text);
// Text shortened with an ellipsis to width; while the mouse is over a shortened text a
// tooltip shows all of it (bounded). Works in windows that take no input.
void TextEllipsized(const std::string& text, float width);
// Text wrapped to a tooltip's width, at most a screenful of lines.
void BoundedText(const std::string& text);
// A tooltip holding BoundedText.
void BoundedTooltip(const std::string& text);
void TextWrappedCentered(const char* text, float wrap_width);
void DedicatedTooltip(const char* text, const char* marker_key = nullptr);
bool BufferingBar(const char* label, float value, const ImVec2& size, const ImU32& bg_col, const ImU32& fg_col);
