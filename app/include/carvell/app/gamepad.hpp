#pragma once
// Gamepads drive Dear ImGui's navigation through GLFW's gamepad API: GLFW's mapping
// database gives every known pad the same layout (A, B, X, Y, d-pad, sticks), where raw
// joystick button numbers differ from pad to pad.
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace panel {

// Stick travel below the dead zone is ignored; from there to kStickFull it grows to 1.
inline constexpr float kStickDeadZone = 0.25f;
inline constexpr float kStickFull = 0.9f;

// Raises each of Dear ImGui's gamepad navigation inputs (those before the keyboard's
// internal ones) to what the pad holds: A activates, B cancels, X opens the menu layer,
// Y is text input, the d-pad and the left stick move, the shoulders switch windows and
// tweak slower or faster. Several pads add up this way.
void add_gamepad_nav_inputs(const GLFWgamepadstate& pad, float (&nav)[ImGuiNavInput_COUNT]);

// After the GLFW back end's NewFrame, before ImGui::NewFrame: replaces the back end's raw
// joystick mapping with the gamepads' and says whether a gamepad is connected.
void update_gamepad_navigation(ImGuiIO& io);

}  // namespace panel
