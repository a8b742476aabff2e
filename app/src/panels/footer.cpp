#include <imgui.h>
#include <imgui_internal.h>

#include "carvell/app/deferred_work.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/launch.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/platform/process.hpp"
#include "carvell/core/server_list.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/steam_launcher.hpp"

namespace {

constexpr const char* kGearIcon = "\xee\xab\xb8";    // U+EAF8
constexpr const char* kServerIcon = "\xee\xad\x90";  // U+EB50

// File checks, console lines and starting Steam: run after the frame, without the lock.
void start_game() {
    const int index = g_selected_server_index;
    if (!startup(index)) {
        g_progress = 0;
        return;
    }
    // Steam took the launch: the server's entry says when it was last played.
    if (launch_problem()) return;
    std::lock_guard lock(g_servers_mutex);
    panel::mark_played(config(), g_servers, index, panel::last_played_clock().now);
}

// PLAY pressed while the selected server's saved password is still being read from the
// keyring: the start waits for the answer (which wakes the window), so the game is never
// started without it. CANCEL ends the wait.
bool g_play_waits_for_password = false;

bool selected_password_loading() {
    if (g_selected_server_index < 0 || g_selected_server_index >= static_cast<int>(g_servers.size())) return false;
    return g_servers[static_cast<std::size_t>(g_selected_server_index)].account.password_loading;
}

void start_when_password_read() {
    if (!g_starting_game) g_play_waits_for_password = false;
    if (!g_play_waits_for_password || selected_password_loading()) return;
    g_play_waits_for_password = false;
    panel::defer_until_unlocked(start_game);
}

// STOP and CANCEL print what they did: after the frame, without the lock.
void stop_game() { launcher().killGame(); }

void cancel_start() {
    if (launcher().isRunning()) launcher().killGame();
    launcher().cancel();
}

// A 35 by 35 icon button, shown in the hovered colour while its view is open.
bool view_toggle(const char* icon, bool active) {
    if (active) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered));
    bool pressed = ImGui::Button(icon, panel::px(35, 35));
    if (active) ImGui::PopStyleColor();
    return pressed;
}

void main_button() {
    const ImVec2 button_size = panel::px(200, 35);
    const ImVec2 starting_button_size = panel::px(200, 30);
    struct NoteMainButton {
        ~NoteMainButton() { panel::note_item("footer/main"); }
    } note;
    // PLAY, CANCEL and STOP share one id: the navigation stays on the button as it changes
    // (to CANCEL once pressed, back to PLAY when that fails or is cancelled).
    switch (panel::main_button(g_starting_game, launcher().isRunning())) {
        case panel::MainButton::Play:
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0.4f, 0, 1));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0.5f, 0, 1));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0.6f, 0, 1));
            if (ImGui::Button("PLAY###main", button_size)) panel::press_play();
            ImGui::PopStyleColor(3);
            break;
        case panel::MainButton::Stop:
            if (ImGui::Button("STOP###main", button_size)) {
                panel::defer_until_unlocked(stop_game);
                g_starting_game = false;
            }
            break;
        case panel::MainButton::Cancel:
            if (ImGui::Button("CANCEL###main", starting_button_size)) {
                panel::defer_until_unlocked(cancel_start);
                g_starting_game = false;
                g_progress = 0;
                clear_launch_problem();
            }
            break;
    }
    if (panel::take_focus_request(panel::FocusTarget::Footer)) panel::focus_last_item();
}

// Server and user of the selection, in the space left of the buttons.
void selection_lines(float width) {
    if (g_selected_server_index < 0 || g_selected_server_index >= static_cast<int>(g_servers.size())) return;
    const Server& server = g_servers[static_cast<std::size_t>(g_selected_server_index)];
    if (!server.name.empty()) {
        TextEllipsized("Server: " + server.name, width);
        panel::note_item("footer/server");
    }
    if (!server.account.username.empty()) {
        TextEllipsized("Username: " + server.account.username, width);
        panel::note_item("footer/username");
    }
}

// Why the last PLAY failed, right of the buttons, until CANCEL; or what it waits for.
void launch_problem_lines(float x, float width) {
    if (g_play_waits_for_password && width > 0) {
        ImGui::SetCursorPos(ImVec2(x, ImGui::GetStyle().WindowPadding.y));
        TextEllipsized("Reading the saved password from the keyring...", width);
        panel::note_item("footer/waiting");
        ImGui::SetCursorPosX(x);
        TextEllipsized("The game starts once it is read; CANCEL stops here.", width);
        return;
    }
    const auto& problem = launch_problem();
    if (!g_starting_game || !problem || width <= 0) return;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
    ImGui::SetCursorPos(ImVec2(x, ImGui::GetStyle().WindowPadding.y));
    TextEllipsized(problem->what, width);
    panel::note_item("footer/problem");
    ImGui::SetCursorPosX(x);
    TextEllipsized(problem->where, width);
    panel::note_item("footer/problem_where");
    ImGui::PopStyleColor();
}

}  // namespace

bool panel::press_play() {
    if (panel::main_button(g_starting_game, launcher().isRunning()) != panel::MainButton::Play) return false;
    g_starting_game = true;
    if (selected_password_loading()) {
        g_play_waits_for_password = true;
        return true;
    }
    panel::defer_until_unlocked(start_game);
    return true;
}

void footer() {
    static ImVec4 col = ImVec4(0, 0, 0, 0), bg = ImVec4(0, 0, 0, 0);
    static bool captured = false;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float buttonX = (display.x - panel::px(200)) * 0.5f;
    const float height = panel::px(50);

    ImGui::SetNextWindowPos(ImVec2(0, display.y - height), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(display.x, height), ImGuiCond_Always);
    ImGui::Begin(panel::kFooterWindow, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse);

    start_when_password_read();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float play_x = buttonX - panel::px(65);
    selection_lines(play_x - style.WindowPadding.x - style.ItemSpacing.x);

    ImGui::SetCursorPos(ImVec2(play_x, panel::px(8)));
    main_button();

    panel::ViewFlags flags{g_render_main, g_render_settings, g_render_server_list};
    ImGui::SameLine();
    if (view_toggle(kGearIcon, flags.settings)) panel::press_settings_toggle(flags);
    panel::note_item("footer/settings");
    ImGui::SameLine();
    if (view_toggle(kServerIcon, flags.server_list)) panel::press_server_list_toggle(flags);
    panel::note_item("footer/list");
    const float problem_x = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + style.ItemSpacing.x * 2;
    launch_problem_lines(problem_x, display.x - problem_x - style.WindowPadding.x);
    panel::settle_main_view(flags);
    g_render_main = flags.main;
    g_render_settings = flags.settings;
    g_render_server_list = flags.server_list;

    if (g_starting_game && !launcher().isRunning() && !g_play_waits_for_password) {
        g_progress = panel::advance_progress(g_progress, ImGui::GetIO().DeltaTime);
        ImGui::SetCursorPos(ImVec2(play_x, panel::px(41)));
        if (!captured) {
            captured = true;
            col = ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered);
            bg = ImGui::GetStyleColorVec4(ImGuiCol_Button);
        }
        BufferingBar("##buffer_bar", g_progress, panel::px(294, 2), ImGui::GetColorU32(bg), ImGui::GetColorU32(col));
        frames::animate();  // the bar moves until the game is found
    }
    if (g_starting_game && launcher().isRunning()) {
        g_progress = 0;
        g_starting_game = false;
    }
    ImGui::End();
}
