// What Dear ImGui itself still has in motion after a frame, added to what the panels asked
// for: the part of the frame decision that reads Dear ImGui's state.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "carvell/app/frame_needs.hpp"

namespace frames {

namespace {

// A held key or button repeats, drags or scrolls: every frame counts.
bool input_held() {
    if (ImGui::IsAnyMouseDown()) return true;
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key)
        if (ImGui::IsKeyDown(static_cast<ImGuiKey>(key))) return true;
    return false;
}

// Fades (a modal's dimmed background, the window switcher) and windows still measuring
// themselves, hidden for their first frames.
bool imgui_settling(const ImGuiContext& g) {
    if (g.DimBgRatio > 0.0f && g.DimBgRatio < 1.0f) return true;
    if (g.NavWindowingTarget != nullptr || g.NavWindowingTargetAnim != nullptr) return true;
    for (const ImGuiWindow* window : g.Windows)
        if (window->Active && (window->HiddenFramesCanSkipItems > 0 || window->HiddenFramesCannotSkipItems > 0 ||
                               window->HiddenFramesForRenderOnly > 0))
            return true;
    return false;
}

// The seconds until the active text field's cursor appears or disappears, if one blinks.
std::optional<float> cursor_blink_in(const ImGuiContext& g) {
    const ImGuiInputTextState& state = g.InputTextState;
    if (!g.IO.ConfigInputTextCursorBlink || state.ID == 0 || state.ID != g.ActiveId) return std::nullopt;
    // Shown while the timer is below zero (just typed) and for 0.8 s of every 1.2 s.
    const float anim = state.CursorAnim;
    if (anim < 0.0f) return 0.80f - anim;
    const float phase = std::fmod(anim, 1.20f);
    return phase <= 0.80f ? 0.80f - phase : 1.20f - phase;
}

}  // namespace

FrameNeeds needs_after_frame(Clock::time_point now) {
    FrameNeeds needs = take_requests();
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr) return needs;
    if (input_held() || imgui_settling(*g)) needs.animating = true;
    if (auto blink = cursor_blink_in(*g)) {
        // A millisecond late, so the frame lands on the far side of the edge.
        const auto at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(*blink)) +
                        std::chrono::milliseconds(1);
        needs.timer = needs.timer ? std::min(*needs.timer, at) : at;
    }
    return needs;
}

}  // namespace frames
