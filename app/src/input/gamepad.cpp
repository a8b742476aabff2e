/*
 * Feeds the state of the connected gamepads into Dear ImGui's navigation inputs.
 * update_gamepad_navigation clears the array, then adds one pad after another; the largest value
 * wins, so an idle pad cannot cancel one in use. It has to run after the back end's frame start
 * and before NewFrame.
 */
#include "carvell/app/gamepad.hpp"

#include <algorithm>

namespace panel {

namespace {

// Caps at 1 and never lowers: 0.4 raised by 0.7 becomes 0.7, raised by -0.2 it stays 0.4.
void raise(float& input, float value) { input = std::max(input, std::min(value, 1.0f)); }

// 0 inside the dead zone, 1 from kStickFull on; direction -1 reads the axis' negative half.
float stick(float axis, float direction) {
    // Not clamped here: the result is negative short of the dead zone's edge and above 1 past
    // kStickFull, and raise drops or caps it.
    return (axis * direction - kStickDeadZone) / (kStickFull - kStickDeadZone);
}

}  // namespace

void add_gamepad_nav_inputs(const GLFWgamepadstate& pad, float (&nav)[ImGuiNavInput_COUNT]) {
    struct ButtonMap {
        ImGuiNavInput input;
        int button;
    };
    // Keyed by input, not by button: each bumper appears twice, for changing focus and for tweak
    // speed.
    static constexpr ButtonMap kButtons[] = {
        {ImGuiNavInput_Activate, GLFW_GAMEPAD_BUTTON_A},
        {ImGuiNavInput_Cancel, GLFW_GAMEPAD_BUTTON_B},
        {ImGuiNavInput_Menu, GLFW_GAMEPAD_BUTTON_X},
        {ImGuiNavInput_Input, GLFW_GAMEPAD_BUTTON_Y},
        {ImGuiNavInput_DpadLeft, GLFW_GAMEPAD_BUTTON_DPAD_LEFT},
        {ImGuiNavInput_DpadRight, GLFW_GAMEPAD_BUTTON_DPAD_RIGHT},
        {ImGuiNavInput_DpadUp, GLFW_GAMEPAD_BUTTON_DPAD_UP},
        {ImGuiNavInput_DpadDown, GLFW_GAMEPAD_BUTTON_DPAD_DOWN},
        {ImGuiNavInput_FocusPrev, GLFW_GAMEPAD_BUTTON_LEFT_BUMPER},
        {ImGuiNavInput_FocusNext, GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER},
        {ImGuiNavInput_TweakSlow, GLFW_GAMEPAD_BUTTON_LEFT_BUMPER},
        {ImGuiNavInput_TweakFast, GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER},
    };
    for (const ButtonMap& map : kButtons)
        if (pad.buttons[map.button] == GLFW_PRESS) raise(nav[map.input], 1.0f);
    // GLFW's gamepad Y axis is positive downward.
    const float x = pad.axes[GLFW_GAMEPAD_AXIS_LEFT_X], y = pad.axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    raise(nav[ImGuiNavInput_LStickLeft], stick(x, -1.0f));
    raise(nav[ImGuiNavInput_LStickRight], stick(x, +1.0f));
    raise(nav[ImGuiNavInput_LStickUp], stick(y, -1.0f));
    raise(nav[ImGuiNavInput_LStickDown], stick(y, +1.0f));
}

void update_gamepad_navigation(ImGuiIO& io) {
    // The back end filled these from raw button numbers; the keyboard's follow in NewFrame.
    std::fill(io.NavInputs, io.NavInputs + ImGuiNavInput_InternalStart_, 0.0f);
    // Cleared ahead of the early return, so turning the setting off or unplugging the last pad
    // also takes the flag away.
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad)) return;
    for (int jid = GLFW_JOYSTICK_1; jid <= GLFW_JOYSTICK_LAST; ++jid) {
        GLFWgamepadstate pad;
        if (!glfwGetGamepadState(jid, &pad)) continue;  // absent, or not in the mapping database
        add_gamepad_nav_inputs(pad, io.NavInputs);
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    }
}

}  // namespace panel
