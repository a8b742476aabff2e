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
// frame and returns true when the window is done. Background threads wake the loop
// through ui_wake while it runs.
void run_frames(GLFWwindow* window, const std::function<bool()>& draw);

}  // namespace app
