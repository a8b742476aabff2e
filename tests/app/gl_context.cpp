#include "gl_context.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace gl_context {
namespace {

GLFWwindow* g_window = nullptr;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); });
        if (!glfwInit()) return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        g_window = glfwCreateWindow(64, 64, "ui tests", nullptr, nullptr);
        if (g_window) glfwMakeContextCurrent(g_window);
    }
    // No glfwTerminate: see gl_context.hpp.
    void TearDown() override {
        if (g_window) glfwDestroyWindow(g_window);
        g_window = nullptr;
    }
};

// gtest owns and deletes registered environments.
[[maybe_unused]] const ::testing::Environment* const g_registered =
    ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

GLFWwindow* window() { return g_window; }

}  // namespace gl_context
