#include <imgui.h>
#include <imgui_internal.h>

#include <mutex>

#include "carvell/app/background_picture.hpp"
#include "carvell/app/deferred_work.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/list_files.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/texture.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/app/watch_ui.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/list_exchange.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/state.hpp"

void background() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    const ImGuiExt::Texture& texture = background_picture::texture_for(static_cast<int>(display.x * scale.x),
                                                                       static_cast<int>(display.y * scale.y));
    if (!texture.isValid()) return;
    const panel::Rect rect = panel::background_rect(display.x, display.y, texture.getAspectRatio());
    ImGui::GetBackgroundDrawList()->AddImage(texture, ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1),
                                             ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
}

namespace {

void show_server_list_view() {
    g_render_main = g_render_settings = false;
    g_render_server_list = true;
}

// The list to and from a file, from any view: the list is shown for what follows.
void servers_menu() {
    // A file's outcome is drawn in the list's window, whichever view the player went to meanwhile.
    if (list_files::outcome_waiting()) show_server_list_view();
    const bool menu_open = ImGui::BeginMenu("Servers");
    panel::note_item("menu/servers");
    if (!menu_open) return;
    const bool idle = !list_files::busy();
    const bool export_all = ImGui::MenuItem("Export list...", nullptr, false, idle && !g_servers.empty());
    panel::note_item("menu/export");
    const bool import = ImGui::MenuItem("Import list...", nullptr, false, idle);
    panel::note_item("menu/import");
    ImGui::EndMenu();
    if (!export_all && !import) return;
    show_server_list_view();
    if (export_all) list_files::start_export(panel::export_document(g_servers, {}), g_servers.size());
    if (import) list_files::start_import();
}

}  // namespace

void menu_bar() {
    if (!ImGui::BeginMainMenuBar()) return;
    // Tab reaches the menu bar; Ctrl+Tab would list it without a name and open on nothing.
    ImGui::GetCurrentWindow()->Flags |= ImGuiWindowFlags_NoNavFocus;
    if (ImGui::BeginMenu("Language")) {
        ImGui::MenuItem("English");
        ImGui::EndMenu();
    } else if (panel::take_focus_request(panel::FocusTarget::Menu)) {
        panel::focus_last_item();
    }
    servers_menu();
    if (ImGui::BeginMenu("Help")) {
        ImGui::MenuItem("About");
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

void render_main() { server_info(); }

void place_view_window() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(panel::px(5, 25), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(display.x - panel::px(10), display.y - panel::px(80)), ImGuiCond_Always);
}

void settings() {
    place_view_window();
    ImGui::Begin(panel::kSettingsWindow, nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse);
    // Tab brings the navigation back where it last was in the settings, or to the first field.
    if (panel::take_focus_request(panel::FocusTarget::View)) panel::focus_current_window();
    ServerSettings();
    ImGui::End();
}

void ui() {
    {
        // The poller only ever holds this lock for a copy, never across network I/O; the
        // frame keeps it for drawing alone. Console lines wait for the unlock.
        logger::HoldLines held;
        std::lock_guard lock(g_servers_mutex);
        panel::navigation_keys();
        background();
        menu_bar();
        footer();
        if (g_render_main)
            render_main();
        else if (g_render_settings)
            settings();
        else if (g_render_server_list)
            server_list();
        join_dialog();
        watch_ui::bar();
    }
    panel::run_deferred_work();
    apply_keyring_answers(config());
}
