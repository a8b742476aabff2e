/*
 * Draws the info panel for the selected server. panel::info_state decides between a centred hint,
 * the offline text with its reason, and the full details. The details are placed by hand in an
 * order that matters: the bottom texts come first, because the cursor they leave behind sets the
 * height of the picture, and the title, description and history follow from that. It reads the
 * shared server list directly, so the caller must hold the list's lock, as ui() does.
 */
#include <imgui.h>

#include <algorithm>

#include "carvell/app/display_text.hpp"
#include "carvell/app/history_charts.hpp"
#include "carvell/app/icon_textures.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/app/watch_ui.hpp"
#include "carvell/core/state.hpp"

namespace {

// Centres by the space left at the cursor, so it fits a window where nothing is drawn yet: a text
// 200 wide in 800 starts at 300.
void hint_text(const char* text) {
    ImGui::BeginDisabled();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2((avail.x - size.x) / 2, (avail.y - size.y) / 2));
    ImGui::TextUnformatted(text);
    ImGui::EndDisabled();
}

// Decoded off this thread; the record keeps the first texture made.
void ensure_icon_texture(Server& server) { icons::ensure_texture(g_servers, server); }
// The offline text where the fetching text would be, the reason centred below it.
void offline_text(const Server& server) {
    // Measured before hint_text moves the cursor, so the reason is centred on the same width.
    const float width = ImGui::GetContentRegionAvail().x;
    hint_text(panel::kOfflineText);
    panel::note_item("info/offline");
    const std::string reason = panel::offline_reason_text(server);
    if (reason.empty()) return;
    ImGui::BeginDisabled();
    // This shortened copy is only measured to find the start; TextEllipsized gets the whole
    // reason.
    const std::string shown = display::line(ClippedText(reason, width));
    ImGui::SetCursorPosX((width - ImGui::CalcTextSize(shown.c_str()).x) / 2);
    TextEllipsized(reason, width);
    panel::note_item("info/offline_reason");
    ImGui::EndDisabled();
}

// The server name in the 40 px font, shortened to the panel's width, all of it in a tooltip.
void server_title(const std::string& name, float y) {
    // The font is pushed before anything is measured, as the cut and the centring depend on its
    // widths. The current font stands in when no title font is set.
    ImFont* title = panel::g_fonts.title ? panel::g_fonts.title : ImGui::GetFont();
    ImGui::PushFont(title);
    const float avail = ImGui::GetContentRegionAvail().x;
    const std::string line = panel::single_line(name, panel::kMaxSingleLineGlyphs, ellipsis_text());
    const std::string cut = ClippedText(line, avail);
    const std::string shown = display::line(cut);
    const float width = ImGui::CalcTextSize(shown.c_str()).x;
    ImGui::SetCursorPos(ImVec2(avail / 2 - width / 2, y));
    ImGui::TextUnformatted(shown.c_str());
    panel::note_item("info/title");
    ImGui::PopFont();
    // Compared with the full name, so a cut by single_line or by ClippedText brings the tooltip.
    // The mouse is tested against the rectangle because the panel takes no input, which rules out
    // IsItemHovered.
    if (cut != name && ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()))
        BoundedTooltip(name);
}


void details(Server& server) {
    const panel::InfoTexts texts = panel::info_texts(server);
    const ImVec2 window = ImGui::GetWindowSize();
    const float pad = ImGui::GetStyle().WindowPadding.x;
    // The bottom texts keep to the quarters left and right of the description's column.
    const float quarter = window.x / 4 - pad - panel::px(5);
    const auto shorten = [&](const std::string& text) {
        return display::line(ClippedText(text, quarter));
    };
    const std::string players = shorten(texts.players), version = shorten(texts.version),
                      netver = shorten(texts.netver);
    const ImVec2 players_size = ImGui::CalcTextSize(players.c_str());
    const ImVec2 version_size = ImGui::CalcTextSize(version.c_str());
    const ImVec2 netver_size = ImGui::CalcTextSize(netver.c_str());

    const float edge = pad + panel::px(5);
    ImGui::SetCursorPos(ImVec2(window.x - players_size.x - edge, window.y - players_size.y - edge));
    ImGui::TextUnformatted(players.c_str());
    panel::note_item("info/players");
    ImGui::BeginDisabled();
    // Both heights are taken off the bottom, which puts the version directly above the netver
    // text.
    ImGui::SetCursorPos(ImVec2(pad, window.y - netver_size.y - version_size.y - edge));
    ImGui::TextUnformatted(version.c_str());
    panel::note_item("info/version");
    ImGui::SetCursorPos(ImVec2(pad, window.y - netver_size.y - edge));
    ImGui::TextUnformatted(netver.c_str());
    panel::note_item("info/netver");
    ImGui::EndDisabled();

    const float image_side = panel::px(240);
    // The cursor stands just below the netver text, near the window's bottom, so half of it is
    // about the middle. With a window 700 high, an edge of 13 and a spacing of 4, it is at 691,
    // and a side of 240 gives 345.5 - 120 = 225.5. Drawing anything between the two would shift
    // the picture.
    const ImVec2 image_pos((window.x - image_side) / 2, ImGui::GetCursorPosY() / 2 - image_side / 2);
    ensure_icon_texture(server);
    server_title(server.name, image_pos.y - panel::px(80));

    // Without a valid icon the cursor stays below the title, and the description moves up to
    // there.
    if (const ImGuiExt::Texture& icon = icons::icon_texture(server.id); icon.isValid()) {
        ImGui::SetCursorPos(image_pos);
        ImGui::Image(icon, ImVec2(image_side, image_side), ImVec2(0, 0), ImVec2(1, 1));
        panel::note_item("info/image");
    }
    ImGui::Dummy(panel::px(20, 20));

    const float avail = ImGui::GetContentRegionAvail().x;
    // Centres a column half as wide as the content: 1184 available gives a width of 592 from x 296
    // to 888.
    ImGui::SetCursorPosX((avail - avail / 2) / 2);
    ImGui::BeginChild("##info", ImVec2(avail / 2, panel::px(100)), ImGuiChildFlags_None);
    ImGui::BeginDisabled();
    const std::string& desc = server.desc;
    if (desc.empty())
        ImGui::TextUnformatted("");
    else  // wrapped short of the scroll bar, once a long text brings one
        TextWrappedCentered(desc.c_str(), ImGui::GetContentRegionAvail().x);
    ImGui::EndDisabled();
    ImGui::EndChild();
    // Noted after EndChild, when the last item is the child as a whole and not the text in it.
    panel::note_item("info/description");

    // The history in the right quarter, from the picture's top down to the players' count.
    const float top = std::max(image_pos.y, panel::px(40));
    // Ends one spacing above the players' count. The minimum height below matters because
    // BeginChild reads zero or a negative size as the space left, not as an empty child.
    const float bottom = window.y - players_size.y - edge - ImGui::GetStyle().ItemSpacing.y;
    // In a window 1200 wide with a pad of 8 and px(5) at 5, the quarter is 287 and the history
    // starts at 905, clear of the description's end at 888.
    charts::history_section(server.id, ImVec2(window.x - pad - quarter, top),
                            ImVec2(quarter, std::max(bottom - top, panel::px(40))));
}

}  // namespace

void server_info() {
    // Sets the position and size of the next window, so it must come before Begin.
    place_view_window();
    ImGui::Begin(panel::kInfoWindow, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoInputs);
    // The Offline and Details cases index the list unchecked, so info_state may return them only
    // for a selection within g_servers.
    switch (panel::info_state(g_servers, g_selected_server_index)) {
        case panel::InfoState::NoServers: hint_text(panel::kNoServersText); break;
        case panel::InfoState::Offline:
            offline_text(g_servers[static_cast<std::size_t>(g_selected_server_index)]);
            break;
        case panel::InfoState::Fetching: hint_text(panel::kFetchingText); break;
        case panel::InfoState::NoSelection: hint_text(panel::kNoSelectionText); break;
        case panel::InfoState::Details: details(g_servers[static_cast<std::size_t>(g_selected_server_index)]); break;
    }
    ImGui::End();
    watch_ui::info_options();
}
