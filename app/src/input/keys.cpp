#include "carvell/app/keys.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "carvell/app/view_state.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/state.hpp"

namespace panel {

namespace {

FocusTarget g_focus_request = FocusTarget::None;
// A key moved the navigation this frame: its highlight shows where it went.
bool g_moved_by_key = false;

bool key_pressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(key, repeat); }

// No window takes navigation input (the main view's panel, or none at all).
bool navigation_unclaimed() {
    const ImGuiContext& g = *GImGui;
    return g.NavWindow == nullptr || (g.NavWindow->Flags & ImGuiWindowFlags_NoNavInputs);
}

bool is_window(const ImGuiWindow* window, const char* name) {
    return window != nullptr && window == ImGui::FindWindowByName(name);
}

// The target that holds the navigation now, by its window (a child counts as its window).
FocusTarget current_target() {
    const ImGuiWindow* nav = GImGui->NavWindow;
    const ImGuiWindow* root = nav ? nav->RootWindow : nullptr;
    if (is_window(root, kServerListWindow) || is_window(root, kSettingsWindow)) return FocusTarget::View;
    if (is_window(root, kFooterWindow)) return FocusTarget::Footer;
    if (is_window(root, "##MainMenuBar")) return FocusTarget::Menu;
    return FocusTarget::None;
}

// The next target around the cycle; the main view takes no navigation and is passed over.
FocusTarget next_target(FocusTarget from, bool backwards) {
    const bool view = !g_render_main;
    switch (from) {
        case FocusTarget::View: return backwards ? FocusTarget::Menu : FocusTarget::Footer;
        case FocusTarget::Footer: return backwards ? (view ? FocusTarget::View : FocusTarget::Menu) : FocusTarget::Menu;
        case FocusTarget::Menu: return backwards ? FocusTarget::Footer : (view ? FocusTarget::View : FocusTarget::Footer);
        case FocusTarget::None: break;
    }
    if (backwards) return FocusTarget::Menu;
    return view ? FocusTarget::View : FocusTarget::Footer;
}

void request_focus(FocusTarget target) {
    g_focus_request = target;
    g_moved_by_key = true;
}

// Focusing after a click hides the highlight, as Dear ImGui does; after a key it shows.
void show_highlight_after_key() {
    if (g_moved_by_key) GImGui->NavDisableHighlight = false;
}

}  // namespace

bool typing() { return ImGui::GetIO().WantTextInput || GImGui->ActiveId != 0; }

bool enter_pressed() { return key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeypadEnter, false); }

bool cancel_pressed() {
    return key_pressed(ImGuiKey_Escape, false) || key_pressed(ImGuiKey_GamepadFaceRight, false);
}

void navigation_keys() {
    g_focus_request = FocusTarget::None;  // a request lives for the frame that made it
    g_moved_by_key = false;
    const ImGuiIO& io = ImGui::GetIO();
    if (typing() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || GImGui->NavWindowingTarget) return;
    // Dear ImGui's Tab stays within a window; here it moves between the targets, so its own
    // request (made before the frame) is dropped.
    if (key_pressed(ImGuiKey_Tab, true) && !io.KeyCtrl && !io.KeyAlt) {
        ImGui::NavMoveRequestCancel();
        request_focus(next_target(current_target(), io.KeyShift));
        return;
    }
    // Dear ImGui's Escape has already left the table for its frame, where arrows find
    // nothing: back to the rows.
    if (g_render_server_list && cancel_pressed() && current_target() == FocusTarget::View) {
        request_focus(FocusTarget::View);
        return;
    }
    if (!g_render_main) return;
    const bool down = key_pressed(ImGuiKey_DownArrow, true) || key_pressed(ImGuiKey_GamepadDpadDown, true) ||
                      key_pressed(ImGuiKey_GamepadLStickDown, true);
    const bool up = key_pressed(ImGuiKey_UpArrow, true) || key_pressed(ImGuiKey_GamepadDpadUp, true) ||
                    key_pressed(ImGuiKey_GamepadLStickUp, true);
    if (down != up)
        g_selected_server_index = step_selection(g_selected_server_index, down ? 1 : -1, static_cast<int>(g_servers.size()));
    if (navigation_unclaimed() && (enter_pressed() || key_pressed(ImGuiKey_GamepadFaceDown, false)))
        request_focus(FocusTarget::Footer);
}

void focus_last_item() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(ImGui::GetItemID(), window);
    show_highlight_after_key();
}

void focus_current_window() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::FocusWindow(window);
    ImGui::NavInitWindow(window, false);
    show_highlight_after_key();
}

bool take_focus_request(FocusTarget target) {
    if (g_focus_request != target) return false;
    g_focus_request = FocusTarget::None;
    return true;
}

}  // namespace panel
