#pragma once
// The frame loop: waits for events, and draws only when the frame decision asks for it.
#include <functional>

struct GLFWwindow;

namespace app {

// Installs the callbacks through which the loop hears of input and of changes to the
// window. Call before Dear ImGui's back end installs its own, which chain to these.
void watch_window_events(GLFWwindow* window);
// The window's scale or another of its properties changed outside those callbacks.
void note_window_changed();

// Runs until the window should close or the process is interrupted. draw() draws one
// frame and returns true when the window is done; after_events() runs at every wake,
// drawn or not (minimised too). Background threads wake the loop through ui_wake.
void run_frames(GLFWwindow* window, const std::function<bool()>& draw,
                const std::function<void()>& after_events = {});

}  // namespace app
