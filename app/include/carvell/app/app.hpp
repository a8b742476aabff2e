#pragma once
// The launcher window's set-up, one frame, and tear-down, shared by main and the
// start-up benchmark.
#include <string>

struct GLFWwindow;

namespace app {

inline constexpr const char* kGlslVersion = "#version 130";

// GLFW, the 1280x720 window (screen units: pixels times the monitor's scale) with its
// OpenGL 3.0 context, Dear ImGui and its back ends, the version log lines and the fonts.
// Null when GLFW or the window cannot be made.
GLFWwindow* open_window();
// Before a frame: takes up a content scale the window was given since the last frame
// (style, fonts, size limits).
void follow_content_scale(GLFWwindow* window);
// One frame: new frame, ui(), render, clear, draw, swap. on_built runs once the frame's
// draw lists are complete, before they go to GL: benchmarks tell the launcher's own work
// from the GL driver's with it.
void draw_frame(GLFWwindow* window, void (*on_built)(void* context) = nullptr, void* context = nullptr);
// Ends Dear ImGui, the window and GLFW. Textures still held then (the icons', the
// background's) release nothing: their names died with the context.
void close_window(GLFWwindow* window);

// A line shown at the top of the window over every view while it is not empty: what
// keeps the player's list from being saved.
void set_storage_warning(std::string text);
const std::string& storage_warning();

}  // namespace app
