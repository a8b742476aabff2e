#pragma once
// One hidden GLFW window and GL context for the whole UI test run. GLFW is initialised
// once and never terminated: glfwTerminate unloads the GL library, and the driver's
// process-lifetime allocations (its shader compiler's, for one) would then sit in an
// unloaded library, where the leak checker can no longer tell them from ours.
#include <GLFW/glfw3.h>

namespace gl_context {

// The current context's window, or nullptr when there is no display.
GLFWwindow* window();

}  // namespace gl_context
