#pragma once
// The window's side of the platform layer: the end of the user's session and messages
// that must outlive the console. One implementation file per OS.
#include <functional>
#include <string>

struct GLFWwindow;

namespace platform {

// Windows ends the processes of a session that is signing out, shutting down or
// restarting soon after telling their windows, and sends console programs that use
// windows no console event: on_end runs on the UI thread while the window hears of it,
// so it must save at once. Nothing to do on Linux, where SIGTERM/SIGHUP end the run.
void on_session_end(GLFWwindow* window, std::function<void()> on_end);

// Shows a message the player must see after the window has closed (a message box on
// Windows; the console line already says it on Linux).
void show_exit_message(const std::string& title, const std::string& text);

}  // namespace platform
