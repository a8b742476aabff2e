#include "carvell/app/keys.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "carvell/app/view_state.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/state.hpp"

namespace panel {

namespace {

bool g_play_focus_request = false;

bool key_pressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(key, repeat); }

// No window takes navigation input (the main view's panel, or none at all).
bool navigation_unclaimed() {
    const ImGuiContext& g = *GImGui;
    return g.NavWindow == nullptr || (g.NavWindow->Flags & ImGuiWindowFlags_NoNavInputs);
}

}  // namespace

bool typing() { return ImGui::GetIO().WantTextInput || GImGui->ActiveId != 0; }

bool enter_pressed() { return key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeypadEnter, false); }

bool cancel_pressed() {
    return key_pressed(ImGuiKey_Escape, false) || key_pressed(ImGuiKey_GamepadFaceRight, false);
}

void main_view_keys() {
    if (!g_render_main || typing() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
    const bool down = key_pressed(ImGuiKey_DownArrow, true) || key_pressed(ImGuiKey_GamepadDpadDown, true) ||
                      key_pressed(ImGuiKey_GamepadLStickDown, true);
    const bool up = key_pressed(ImGuiKey_UpArrow, true) || key_pressed(ImGuiKey_GamepadDpadUp, true) ||
                    key_pressed(ImGuiKey_GamepadLStickUp, true);
    if (down != up)
        g_selected_server_index = step_selection(g_selected_server_index, down ? 1 : -1, static_cast<int>(g_servers.size()));
    if (navigation_unclaimed() &&
        (key_pressed(ImGuiKey_Tab, false) || enter_pressed() || key_pressed(ImGuiKey_GamepadFaceDown, false)))
        g_play_focus_request = true;
}

void focus_last_item() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(ImGui::GetItemID(), window);
}

bool take_play_focus_request() {
    const bool request = g_play_focus_request;
    g_play_focus_request = false;
    return request;
}

}  // namespace panel
