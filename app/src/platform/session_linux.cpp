/*
 * Both calls do nothing here: the callback is dropped without being run.
 */
#include "carvell/app/session.hpp"

namespace platform {

void on_session_end(GLFWwindow*, std::function<void()>) {}

void show_exit_message(const std::string&, const std::string&) {}

}  // namespace platform
