#include "carvell/app/keys.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "carvell/app/view_state.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/state.hpp"

namespace panel {

namespace {

bool g_play_focus_request = false;

bool key_pressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat); }

bool nav_repeated(ImGuiNavInput input) { return ImGui::IsNavInputTest(input, ImGuiInputReadMode_Repeat); }

// No window takes navigation input (the main view's panel, or none at all).
bool navigation_unclaimed() {
    const ImGuiContext& g = *GImGui;
    return g.NavWindow == nullptr || (g.NavWindow->Flags & ImGuiWindowFlags_NoNavInputs);
}

}  // namespace

bool typing() { return ImGui::GetIO().WantTextInput || GImGui->ActiveId != 0; }

bool enter_pressed() { return key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeyPadEnter, false); }

bool cancel_pressed() {
    return key_pressed(ImGuiKey_Escape, false) || ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed);
}

void enter_activates_focused_item() {
    ImGuiContext& g = *GImGui;
    if (!enter_pressed() || g.ActiveId != 0 || g.NavId == 0 || g.NavDisableHighlight || g.NavWindowingTarget ||
        navigation_unclaimed())
        return;
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
}

void main_view_keys() {
    if (!g_render_main || typing() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
    const bool down = key_pressed(ImGuiKey_DownArrow, true) || nav_repeated(ImGuiNavInput_DpadDown) ||
                      nav_repeated(ImGuiNavInput_LStickDown);
    const bool up = key_pressed(ImGuiKey_UpArrow, true) || nav_repeated(ImGuiNavInput_DpadUp) ||
                    nav_repeated(ImGuiNavInput_LStickUp);
    if (down != up)
        g_selected_server_index = step_selection(g_selected_server_index, down ? 1 : -1, static_cast<int>(g_servers.size()));
    if (navigation_unclaimed() &&
        (key_pressed(ImGuiKey_Tab, false) || enter_pressed() || ImGui::IsNavInputTest(ImGuiNavInput_Activate, ImGuiInputReadMode_Pressed)))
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
