#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "carvell/app/deferred_work.hpp"
#include "carvell/app/display_text.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/keyring.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"

namespace {

// Shown under the login once a password had to stay in the file (no keyring took it).
constexpr const char* kPasswordsInFileNote =
    "No keyring answered, so passwords are kept in launcher.config.json, encrypted with a key file in "
    "your data folder.";

std::uint8_t page = 0;

// A hand-edited document may refuse the value; the edit then stays in memory only.
void store_folder(const char* key, const std::string& text) {
    try {
        config().set(key, text);
    } catch (const std::exception& e) {
        logger::err("Could not store {} in the config: {}", key, e.what());
    }
}

// The page buttons sit in a strip of their own at the page box's bottom-right: the page
// above them scrolls when it does not fit, and never runs under them.
float page_buttons_height() { return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y; }

void page_buttons() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float spacing = style.ItemSpacing.x;
    const float side = ImGui::GetFrameHeight();
    const float total = side * 2 + spacing;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, avail.x - total),
                               ImGui::GetCursorPosY() + std::max(0.0f, avail.y - side)));
    ImGui::BeginChild("##page_buttons", ImVec2(total, side), ImGuiChildFlags_None);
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

// The name in its own reading order, then the address in the window's: a right-to-left
// name would otherwise turn the whole label around and put the address first.
std::string label_as_drawn(const std::string& label, const std::string& address) {
    if (label.size() < address.size() || label.compare(label.size() - address.size(), address.size(), address) != 0)
        return display::line(label);
    return display::line(std::string_view(label).substr(0, label.size() - address.size())) + address;
}

}  // namespace

// The password being typed, sealed and stored when its field lets go (or before the save
// at exit). UI thread only.
namespace {
struct PendingPassword {
    std::string ip, port, password;
};
std::optional<PendingPassword> g_pending_password;
}  // namespace

void page0() {
    Server& server = g_servers[static_cast<std::size_t>(g_selected_config_server_index)];
    // The page's own width, less its scroll bar when one is shown.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float box_width = avail.x;
    const float item_width = panel::px(250);
    const float left = std::max(0.0f, (box_width - item_width) / 2);
    const float margin = panel::px(20);

    const char* text =
        "Here you can set your login credentials for the selected server. This assumes that you already have an "
        "account created on the server you are trying to connect to.\n\nIf you do not have an account yet, please "
        "visit the server's website to register.";
    // Half the page, as long as that leaves the text a readable measure; a narrow page gives it all its width.
    const float width = std::max(box_width / 2, std::min(box_width, ImGui::GetFontSize() * 25));
    const float text_height = ImGui::CalcTextSize(text, nullptr, false, width - 2 * margin).y;
    const float note_height = passwords_kept_in_file()
                                  ? ImGui::CalcTextSize(kPasswordsInFileNote, nullptr, false, item_width).y +
                                        ImGui::GetStyle().ItemSpacing.y
                                  : 0.0f;

    ImFont* heading = panel::g_fonts.heading ? panel::g_fonts.heading : ImGui::GetFont();
    ImGui::PushFont(heading);
    const char* title = "Login Credentials";
    const ImVec2 title_size = ImGui::CalcTextSize(title);
    ImGui::PopFont();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float content_height = title_size.y + spacing + panel::px(20) + spacing + 2 * ImGui::GetFrameHeightWithSpacing() +
                                 panel::px(30) + spacing + text_height + 2 * margin + note_height;

    ImGui::PushFont(heading);
    ImGui::SetCursorPos(ImVec2(left + item_width / 2 - title_size.x / 2,
                               ImGui::GetCursorPosY() + panel::page_top_offset(avail.y, content_height)));
    ImGui::TextUnformatted(title);
    panel::note_item("settings/title");
    ImGui::PopFont();
    ImGui::Dummy(panel::px(0, 20));

    ImGui::SetCursorPosX(left);
    ImGui::SetNextItemWidth(item_width);
    if (ImGui::InputTextWithHint("##account", "Account", &server.account.username))
        panel::defer_until_unlocked([ip = server.ip, port = server.port, username = server.account.username,
                                     password = server.account.password] {
            store_account_username(config(), ip, port, username);
            // The keyring's item names the user: it follows the new name.
            if (!password.empty() && keyring::running()) store_account_password(config(), ip, port, password);
        });
    panel::note_item("settings/account");
    ImGui::SetCursorPosX(left);
    ImGui::SetNextItemWidth(item_width);
    if (ImGui::InputTextWithHint("##password", "Password", &server.account.password, ImGuiInputTextFlags_Password)) {
        g_pending_password = PendingPassword{server.ip, server.port, server.account.password};
        server.account.password_loading = false;  // typed: newer than what the keyring holds
    }
    // Sealing reads the key file (or asks the system to seal): once the edit ends, after
    // the frame, unlocked.
    if (ImGui::IsItemDeactivatedAfterEdit()) panel::defer_until_unlocked(panel::seal_pending_password);
    panel::note_item("settings/password");
    if (passwords_kept_in_file()) {
        ImGui::SetCursorPosX(left);
        ImGui::PushTextWrapPos(left + item_width);
        ImGui::TextDisabled("%s", kPasswordsInFileNote);
        ImGui::PopTextWrapPos();
        panel::note_item("settings/passwords_in_file");
    }
    ImGui::Dummy(panel::px(0, 30));

    ImGui::SetCursorPosX((box_width - width) / 2);
    ImGui::BeginChild("##description", ImVec2(width, text_height + 2 * margin), ImGuiChildFlags_Border);
    ImGui::SetCursorPos(ImVec2(margin, margin));
    ImGui::PushTextWrapPos(width - margin);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    panel::note_item("settings/description");
}

void page1() {
    Server& server = g_servers[static_cast<std::size_t>(g_selected_config_server_index)];
    ImGui::Checkbox("LAA", &server.settings.laa);
    panel::note_item("settings/laa");
    DedicatedTooltip(
        "Makes the binary large address aware. Allowing it to use more memory.\n\n3GB on 32bit windows\n4GB on "
        "64bit windows",
        "settings/laa_help");
    ImGui::Checkbox("Hash Warnings", &server.settings.hash_warnings);
    panel::note_item("settings/hash_warnings");
    DedicatedTooltip(
        "Enables warnings when the game's file hashes do not match the expected values.\n\nSome servers support "
        "modded files, so this may be disabled if needed.");
}

void ServerSettings() {
    static bool filled = false;
    static std::string steam_path_str, game_path_str;
    if (!filled) {
        filled = true;
        steam_path_str = utf8::from_path(steam_path);
        game_path_str = utf8::from_path(game_path);
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputTextWithHint("##Steam path", "Steam Path", &steam_path_str)) {
        store_folder("directories/steam/path", steam_path_str);
        steam_path = utf8::to_path(steam_path_str);
    }
    panel::note_item("settings/steam");
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputTextWithHint("##Game path", "Game Path", &game_path_str)) {
        store_folder("directories/game/path", game_path_str);
        game_path = utf8::to_path(game_path_str);
    }
    panel::note_item("settings/game");
    ImGui::Checkbox("Fullscreen", &g_fullscreen);
    panel::note_item("settings/fullscreen");
    ImGui::SameLine();
    ImGui::Checkbox("Skip intro", &g_skip_intro);
    panel::note_item("settings/skip_intro");

    ImGui::TextUnformatted("Server Settings");
    ImGui::Separator();

    ImGui::BeginChild("##server_settings", ImVec2(panel::px(300), 0), ImGuiChildFlags_Border);
    for (std::size_t i = 0; i < g_servers.size(); ++i) {
        const Server& server = g_servers[i];
        ImGui::PushID(static_cast<int>(server.id));
        // An id of its own for the selectable; the label is drawn beside it as typed.
        // No overlap claimed: a tap must select at once (see the server list's rows).
        if (ImGui::Selectable("##server", g_selected_config_server_index == static_cast<int>(i)))
            g_selected_config_server_index = static_cast<int>(i);
        panel::note_item("settings/server", static_cast<int>(i));
        ImGui::SameLine(0, 0);
        const std::string label = panel::settings_server_label(server, ImGui::GetContentRegionAvail().x,
                                                               font_advance(), ellipsis_text());
        ImGui::TextUnformatted(label_as_drawn(label, panel::settings_server_address(server)).c_str());
        panel::note_item("settings/server_label", static_cast<int>(i));
        if (ImGui::IsItemHovered()) {
            const std::string whole = panel::settings_server_label(server, FLT_MAX, font_advance(), ellipsis_text());
            if (whole != label) BoundedTooltip(whole);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    panel::note_item("settings/server_box");
    ImGui::SameLine();
    ImGui::BeginChild("##server_content", ImVec2(0, 0), ImGuiChildFlags_Border);
    ImGui::BeginChild("##page", ImVec2(0, -page_buttons_height()), ImGuiChildFlags_None);
    if (g_selected_config_server_index == -1)
        ImGui::TextDisabled("No server selected.");
    else if (page == 0)
        page0();
    else
        page1();
    ImGui::EndChild();
    panel::note_item("settings/page");
    page_buttons();
    ImGui::EndChild();
}

void panel::seal_pending_password() {
    if (!g_pending_password) return;
    const PendingPassword pending = std::move(*g_pending_password);
    g_pending_password.reset();
    store_account_password(config(), pending.ip, pending.port, pending.password);
}
