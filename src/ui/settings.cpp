/*
 * Draws the settings panel: folder paths and launch options on top, the server list on the left
 * and the pages of the picked server on the right. Edits go straight into shared globals and
 * Server records; folder text is also written to the config at once, while credentials are queued
 * to be stored after the frame. The list sets g_selected_config_server_index, which decides
 * whether a page is drawn, and the page number decides which one. The panel is rebuilt on each
 * call, so whatever must outlast a frame is static.
 */
#include <imgui.h>
#include <imgui_stdlib.h>

#include <cstdint>
#include <string>

#include "config.hpp"
#include "config_file.hpp"
#include "logger.hpp"
#include "state.hpp"
#include "ui/deferred_work.hpp"
#include "ui/item_rects.hpp"
#include "ui/scale.hpp"
#include "ui/ui.hpp"

namespace {

// 0 shows the credentials, 1 the checkboxes. It is shared by all servers, so picking another
// server keeps the same page open.
std::uint8_t page = 0;

// The text fields hold UTF-8. Going through u8string tells the path so; a plain char string would
// be read in the system's narrow encoding on Windows. path_text is the reverse.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A hand-edited document may refuse the value; the edit then stays in memory only.
void store_folder(const char* key, const std::string& text) {
    try {
        config.set(key, text);
    } catch (const std::exception& e) {
        logger::err("Could not store {} in the config: {}", key, e.what());
    }
}

void page_buttons() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float spacing = style.ItemSpacing.x;
    const float side = ImGui::GetFrameHeight();
    const float total = side * 2 + spacing;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Moves to the bottom right corner of the space that is left, so this must be called after the
    // page has been drawn. With a frame height of 20 and a spacing of 8 the two arrows need 48.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + avail.x - total - style.WindowPadding.x,
                               ImGui::GetCursorPosY() + avail.y - side - style.WindowPadding.y));
    ImGui::BeginChild("##page_buttons", ImVec2(total, side), false);
    // The unsigned page relies on this: left is disabled on page 0, so the subtraction cannot wrap
    // to 255, and right is disabled on page 1.
    const panel::PageButtons enabled = panel::page_buttons(g_selected_config_server_index, page);
    ImGui::BeginDisabled(!enabled.left_enabled);
    if (ImGui::ArrowButton("##left", ImGuiDir_Left)) page = static_cast<std::uint8_t>(page - 1);
    panel::note_item("settings/left");
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled.right_enabled);
    if (ImGui::ArrowButton("##right", ImGuiDir_Right)) page = static_cast<std::uint8_t>(page + 1);
    panel::note_item("settings/right");
    ImGui::EndDisabled();
    ImGui::EndChild();
}

}  // namespace

// Indexes g_servers with the selection directly, so ServerSettings calls it only when the
// selection is not -1.
void page0() {
    Server& server = g_servers[static_cast<std::size_t>(g_selected_config_server_index)];
    const float box_width = ImGui::GetWindowWidth();
    const float item_width = panel::px(250);
    const float left = (box_width - item_width) / 2;

    ImFont* heading = panel::g_fonts.heading ? panel::g_fonts.heading : ImGui::GetFont();
    ImGui::PushFont(heading);
    const char* title = "Login Credentials";
    const float title_width = ImGui::CalcTextSize(title).x;
    // Centres the title over the input fields: a box of 600 and fields of 250 give left 175 and a
    // title centred on 300.
    ImGui::SetCursorPos(ImVec2(left + item_width / 2 - title_width / 2,
                               ImGui::GetCursorPosY() + ImGui::GetContentRegionAvail().y * 0.3f));
    ImGui::TextUnformatted(title);
    ImGui::PopFont();
    ImGui::Dummy(panel::px(0, 20));

    ImGui::SetCursorPosX(left);
    ImGui::SetNextItemWidth(item_width);
    // Returns true on each edit, so every change queues a store. The lambda captures copies
    // because it runs later, when the server reference may no longer be valid.
    if (ImGui::InputTextWithHint("##account", "Account", &server.account.username))
        panel::defer_until_unlocked([ip = server.ip, port = server.port, username = server.account.username] {
            store_account_username(config, ip, port, username);
        });
    panel::note_item("settings/account");
    ImGui::SetCursorPosX(left);
    ImGui::SetNextItemWidth(item_width);
    // Sealing reads the key file (or asks the system to seal): after the frame, unlocked.
    if (ImGui::InputTextWithHint("##password", "Password", &server.account.password, ImGuiInputTextFlags_Password))
        panel::defer_until_unlocked([ip = server.ip, port = server.port, password = server.account.password] {
            store_account_password(config, ip, port, password);
        });
    panel::note_item("settings/password");
    ImGui::Dummy(panel::px(0, 30));

    const char* text =
        "Here you can set your login credentials for the selected server. This assumes that you already have an "
        "account created on the server you are trying to connect to.\n\nIf you do not have an account yet, please "
        "visit the server's website to register.";
    const float width = box_width / 2;
    const float margin = panel::px(20);
    // Measured with the same wrap width as the drawing below, or the box would not fit the text.
    // With width 400 and margin 20, lines start at 20 and wrap at 380, which is 360 wide.
    const float text_height = ImGui::CalcTextSize(text, nullptr, false, width - 2 * margin).y;
    ImGui::SetCursorPosX(box_width / 4);
    ImGui::BeginChild("##description", ImVec2(width, text_height + 2 * margin), true);
    ImGui::SetCursorPos(ImVec2(margin, margin));
    ImGui::PushTextWrapPos(width - margin);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

void page1() {
    Server& server = g_servers[static_cast<std::size_t>(g_selected_config_server_index)];
    ImGui::Checkbox("LAA", &server.settings.laa);
    // The marker goes on the same line as the last item, so this call must directly follow its
    // checkbox.
    DedicatedTooltip(
        "Makes the binary large address aware. Allowing it to use more memory.\n\n3GB on 32bit windows\n4GB on "
        "64bit windows");
    ImGui::Checkbox("Hash Warnings", &server.settings.hash_warnings);
    DedicatedTooltip(
        "Enables warnings when the game's file hashes do not match the expected values.\n\nSome servers support "
        "modded files, so this may be disabled if needed.");
}

void ServerSettings() {
    // The edit buffers are filled from the global paths on the first draw only. From then on they
    // hold what the user types, and a path changed elsewhere does not show up here.
    static bool filled = false;
    static std::string steam_path_str, game_path_str;
    if (!filled) {
        filled = true;
        steam_path_str = path_text(steam_path);
        game_path_str = path_text(game_path);
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputTextWithHint("##Steam path", "Steam Path", &steam_path_str)) {
        store_folder("directories/steam/path", steam_path_str);
        steam_path = utf8_path(steam_path_str);
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputTextWithHint("##Game path", "Game Path", &game_path_str)) {
        store_folder("directories/game/path", game_path_str);
        game_path = utf8_path(game_path_str);
    }
    ImGui::Checkbox("Fullscreen", &g_fullscreen);
    ImGui::SameLine();
    ImGui::Checkbox("Skip intro", &g_skip_intro);

    ImGui::TextUnformatted("Server Settings");
    ImGui::Separator();

    ImGui::BeginChild("##server_settings", ImVec2(panel::px(300), 0), true);
    for (std::size_t i = 0; i < g_servers.size(); ++i) {
        const Server& server = g_servers[i];
        // Every row uses the same "##server" label, so the server's id is what keeps the rows
        // apart for Dear ImGui, even when two servers share a name.
        ImGui::PushID(static_cast<int>(server.id));
        // An id of its own for the selectable; the label is drawn beside it as typed.
        if (ImGui::Selectable("##server", g_selected_config_server_index == static_cast<int>(i),
                              ImGuiSelectableFlags_AllowItemOverlap))
            g_selected_config_server_index = static_cast<int>(i);
        panel::note_item("settings/server", static_cast<int>(i));
        // The hidden label takes no width in the layout, so with zero spacing the visible text
        // starts at the row's left edge.
        ImGui::SameLine(0, 0);
        ImGui::TextUnformatted(panel::settings_server_label(server).c_str());
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##server_content", ImVec2(0, 0), true);
    // The test for -1 comes first because both pages index g_servers with this value.
    if (g_selected_config_server_index == -1)
        ImGui::TextDisabled("No server selected.");
    else if (page == 0)
        page0();
    else
        page1();
    // Drawn after the page, so an arrow click shows its new page on the next frame.
    page_buttons();
    ImGui::EndChild();
}
