// Gamepad to navigation, at the mapping layer: no device needed.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "carvell/app/gamepad.hpp"

namespace {

// Wraps the array so that map() can return it by value. It must start at zero, since the mapping
// keeps the stronger of the old and new value.
struct Nav {
    float in[ImGuiNavInput_COUNT] = {};
};

// GLFW reports a trigger from -1 to 1, so the zero that means a centred stick would mean a
// half-pulled trigger. Tests start from this pad and change just what they examine.
GLFWgamepadstate idle_pad() {
    GLFWgamepadstate pad{};
    std::fill(std::begin(pad.buttons), std::end(pad.buttons), static_cast<unsigned char>(GLFW_RELEASE));
    std::fill(std::begin(pad.axes), std::end(pad.axes), 0.0f);
    pad.axes[GLFW_GAMEPAD_AXIS_LEFT_TRIGGER] = pad.axes[GLFW_GAMEPAD_AXIS_RIGHT_TRIGGER] = -1.0f;  // released
    return pad;
}

Nav map(const GLFWgamepadstate& pad) {
    Nav nav;
    panel::add_gamepad_nav_inputs(pad, nav.in);
    return nav;
}

TEST(GamepadNavigation, AnIdlePadGivesNoInput) {
    const Nav nav = map(idle_pad());
    for (float v : nav.in) EXPECT_EQ(v, 0.0f);
}

// Each button of GLFW's standard layout, and the navigation inputs it alone drives.
TEST(GamepadNavigation, ButtonsByTheirMeaning) {
    struct Case {
        int button;
        // The list only refers to its elements. They live as long as the table because the rows
        // are plain aggregates; a constructor taking the list would leave it dangling.
        std::initializer_list<ImGuiNavInput> inputs;
    };
    // Each bumper drives two inputs at once, one for focus and one for tweak speed. An empty list
    // means the button must drive nothing.
    const Case cases[] = {
        {GLFW_GAMEPAD_BUTTON_A, {ImGuiNavInput_Activate}},
        {GLFW_GAMEPAD_BUTTON_B, {ImGuiNavInput_Cancel}},
        {GLFW_GAMEPAD_BUTTON_X, {ImGuiNavInput_Menu}},
        {GLFW_GAMEPAD_BUTTON_Y, {ImGuiNavInput_Input}},
        {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, {ImGuiNavInput_DpadLeft}},
        {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, {ImGuiNavInput_DpadRight}},
        {GLFW_GAMEPAD_BUTTON_DPAD_UP, {ImGuiNavInput_DpadUp}},
        {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, {ImGuiNavInput_DpadDown}},
        {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, {ImGuiNavInput_FocusPrev, ImGuiNavInput_TweakSlow}},
        {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, {ImGuiNavInput_FocusNext, ImGuiNavInput_TweakFast}},
        {GLFW_GAMEPAD_BUTTON_START, {}},
        {GLFW_GAMEPAD_BUTTON_BACK, {}},
        {GLFW_GAMEPAD_BUTTON_GUIDE, {}},
        {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, {}},
        {GLFW_GAMEPAD_BUTTON_RIGHT_THUMB, {}},
    };
    for (const Case& c : cases) {
        GLFWgamepadstate pad = idle_pad();
        pad.buttons[c.button] = GLFW_PRESS;
        const Nav nav = map(pad);
        // Checks every input and not just the expected ones, so a button that also leaks into
        // another fails. The left bumper, for example, must give 1 for FocusPrev and TweakSlow and
        // 0 for the rest.
        for (int i = 0; i < ImGuiNavInput_COUNT; ++i) {
            const bool expected = std::find(c.inputs.begin(), c.inputs.end(), i) != c.inputs.end();
            EXPECT_EQ(nav.in[i], expected ? 1.0f : 0.0f) << "button " << c.button << ", input " << i;
        }
    }
}

// The left stick: nothing inside the dead zone, full from kStickFull, up is negative Y.
TEST(GamepadNavigation, LeftStickWithDeadZone) {
    // Rises in a straight line from 0 at the dead zone to 1 at kStickFull. It does not clamp, so
    // it only fits travel between the two; rows outside that span state 0 or 1 themselves.
    auto ramp = [](float travel) { return (travel - panel::kStickDeadZone) / (panel::kStickFull - panel::kStickDeadZone); };
    struct Case {
        float x, y;
        float left, right, up, down;
    };
    // The rows rely on a dead zone of at least 0.2 and a kStickFull of at most 0.9. In the
    // diagonal row each axis ramps on its own 0.7, not on the stick's distance from the centre,
    // about 0.99.
    const Case cases[] = {
        {0.2f, -0.2f, 0, 0, 0, 0},                  // resting drift
        {0.0f, -1.0f, 0, 0, 1, 0},                  // full up
        {0.0f, 0.9f, 0, 0, 0, 1},                   // full down
        {-1.0f, 0.0f, 1, 0, 0, 0},                  // full left
        {0.5f, 0.0f, 0, ramp(0.5f), 0, 0},          // part way right
        {0.7f, 0.7f, 0, ramp(0.7f), 0, ramp(0.7f)}, // diagonal
    };
    for (const Case& c : cases) {
        GLFWgamepadstate pad = idle_pad();
        pad.axes[GLFW_GAMEPAD_AXIS_LEFT_X] = c.x;
        pad.axes[GLFW_GAMEPAD_AXIS_LEFT_Y] = c.y;
        // Pushed fully up in each row, so reading the wrong stick would show as an unexpected
        // LStickUp.
        pad.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y] = -1.0f;  // the right stick does not navigate
        const Nav nav = map(pad);
        EXPECT_NEAR(nav.in[ImGuiNavInput_LStickLeft], c.left, 1e-5) << c.x << "," << c.y;
        EXPECT_NEAR(nav.in[ImGuiNavInput_LStickRight], c.right, 1e-5) << c.x << "," << c.y;
        EXPECT_NEAR(nav.in[ImGuiNavInput_LStickUp], c.up, 1e-5) << c.x << "," << c.y;
        EXPECT_NEAR(nav.in[ImGuiNavInput_LStickDown], c.down, 1e-5) << c.x << "," << c.y;
        // Stick travel must not come out as a d-pad press as well.
        EXPECT_EQ(nav.in[ImGuiNavInput_DpadUp], 0.0f);
    }
}

// Two pads: each input is the stronger of the two.
TEST(GamepadNavigation, PadsAddUp) {
    GLFWgamepadstate a = idle_pad(), b = idle_pad();
    // The pads differ so that merging shows: overwriting with b would lose the button held on a,
    // and a plain sum of the two sticks would pass 1.
    a.buttons[GLFW_GAMEPAD_BUTTON_A] = GLFW_PRESS;
    a.axes[GLFW_GAMEPAD_AXIS_LEFT_Y] = 0.5f;
    b.axes[GLFW_GAMEPAD_AXIS_LEFT_Y] = 1.0f;
    Nav nav;
    panel::add_gamepad_nav_inputs(a, nav.in);
    panel::add_gamepad_nav_inputs(b, nav.in);
    EXPECT_EQ(nav.in[ImGuiNavInput_Activate], 1.0f);
    EXPECT_EQ(nav.in[ImGuiNavInput_LStickDown], 1.0f);
}

// What the back end read from raw joystick buttons is replaced; without a gamepad the
// inputs are clear and the back end flag says so. The keyboard's own inputs are left alone.
TEST(GamepadNavigation, RawJoystickInputsAreReplaced) {
    // A context of its own keeps the flags and inputs set here away from the one in use. It is
    // made current explicitly, because creating one does not replace a context that is already
    // current.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    // Stands for values left by the back end, and marks the keyboard's inputs so that a change to
    // them shows.
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 1.0f);
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    // This can fail, for instance without a display, and the check for cleared inputs is then
    // skipped.
    const bool glfw = glfwInit() == GLFW_TRUE;
    if (glfw) {
        bool any_pad = false;
        // A real pad on the machine could supply input of its own, so the zeros are expected only
        // when none is connected.
        for (int jid = GLFW_JOYSTICK_1; jid <= GLFW_JOYSTICK_LAST; ++jid) any_pad |= glfwJoystickIsGamepad(jid) != 0;
        if (!any_pad) {
            panel::update_gamepad_navigation(io);
            for (int i = 0; i < ImGuiNavInput_InternalStart_; ++i) EXPECT_EQ(io.NavInputs[i], 0.0f) << i;
            for (int i = ImGuiNavInput_InternalStart_; i < ImGuiNavInput_COUNT; ++i) EXPECT_EQ(io.NavInputs[i], 1.0f);
            EXPECT_FALSE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
        }
    }
    // With gamepad navigation off, nothing is read.
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    // Set again because the call above may have cleared it. Switched off must still mean cleared,
    // not left at the old value.
    io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    panel::update_gamepad_navigation(io);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0.0f);
    EXPECT_FALSE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
    // The io reference points into this context and is dead from here on. Destroying the current
    // context leaves none current, so the previous one is put back afterwards.
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
}

}  // namespace
