/*
 * Draws the main content window, either one centred hint or the details of the selected server.
 * server_info places the window and lets panel::info_state pick the case; details then lays the
 * server out by absolute cursor positions. It works from the bottom lines upwards, because the
 * picture's place is derived from where those lines leave the cursor, and the name's place from
 * the picture.
 */
#include <imgui.h>

#include "icon_textures.hpp"
#include "state.hpp"
#include "ui/ui.hpp"

namespace {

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

void details(Server& server) {
    const panel::InfoTexts texts = panel::info_texts(server);
    const ImVec2 window = ImGui::GetWindowSize();
    const float pad = ImGui::GetStyle().WindowPadding.x;
    const ImVec2 players_size = ImGui::CalcTextSize(texts.players.c_str());
    const ImVec2 version_size = ImGui::CalcTextSize(texts.version.c_str());
    const ImVec2 netver_size = ImGui::CalcTextSize(texts.netver.c_str());

    ImGui::SetCursorPos(ImVec2(window.x - players_size.x - pad - 5, window.y - players_size.y - pad - 5));
    ImGui::TextUnformatted(texts.players.c_str());
    ImGui::BeginDisabled();
    ImGui::SetCursorPos(ImVec2(pad, window.y - netver_size.y - version_size.y - pad - 5));
    ImGui::TextUnformatted(texts.version.c_str());
    ImGui::SetCursorPos(ImVec2(pad, window.y - netver_size.y - pad - 5));
    ImGui::TextUnformatted(texts.netver.c_str());
    ImGui::EndDisabled();

    // The cursor now sits just below the NetVer line, so half its height is the middle of the free
    // area. With the cursor at 600 the picture starts at 180 and ends at 420.
    const ImVec2 image_pos((window.x - 240) / 2, ImGui::GetCursorPosY() / 2 - 120);
    ensure_icon_texture(server);

    const std::string name = panel::displayable_text(server.name);
    ImFont* title = panel::g_fonts.title ? panel::g_fonts.title : ImGui::GetFont();
    // Pushed before measuring, since CalcTextSize uses the current font and the name would be off
    // centre otherwise.
    ImGui::PushFont(title);
    const float name_width = ImGui::CalcTextSize(name.c_str()).x;
    ImGui::SetCursorPos(ImVec2(ImGui::GetContentRegionAvail().x / 2 - name_width / 2, image_pos.y - 80));
    ImGui::TextUnformatted(name.c_str());
    ImGui::PopFont();

    // Without a texture the cursor stays below the name, so the description moves up.
    if (server.image.texture.isValid()) {
        ImGui::SetCursorPos(image_pos);
        ImGui::Image(server.image.texture, ImVec2(240, 240), ImVec2(0, 0), ImVec2(1, 1));
    }
    ImGui::Dummy(ImVec2(20, 20));

    const float avail = ImGui::GetContentRegionAvail().x;
    // Centres a child of half the width: 800 available gives a start at 200 and a width of 400.
    ImGui::SetCursorPosX((avail - avail / 2) / 2);
    ImGui::BeginChild("##info", ImVec2(avail / 2, 100), false, 0);
    ImGui::BeginDisabled();
    const std::string desc = panel::displayable_text(server.desc);
    if (desc.empty())
        ImGui::TextUnformatted("");
    else
        TextWrappedCentered(desc.c_str(), avail / 2);
    ImGui::EndDisabled();
    ImGui::EndChild();
}

}  // namespace

void server_info() {
    const float leftWindowWidth = 0.0f;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // On a 1280 by 720 display the window covers x 10 to 1275 and y 25 to 665, leaving a strip of
    // 55 at the bottom.
    ImGui::SetNextWindowPos(ImVec2(leftWindowWidth + 5 + 5, 25), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(display.x - leftWindowWidth - 15, display.y - 80), ImGuiCond_Always);
    ImGui::Begin("Content", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoInputs);
    // Details is returned only for an index inside g_servers, so the lookup in that case needs no
    // check of its own.
    switch (panel::info_state(g_servers, g_selected_server_index)) {
        case panel::InfoState::NoServers: hint_text(panel::kNoServersText); break;
        case panel::InfoState::Fetching: hint_text(panel::kFetchingText); break;
        case panel::InfoState::NoSelection: hint_text(panel::kNoSelectionText); break;
        case panel::InfoState::Details: details(g_servers[static_cast<std::size_t>(g_selected_server_index)]); break;
    }
    ImGui::End();
}
