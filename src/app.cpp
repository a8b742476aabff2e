/*
 * Brings up a GLFW window with an OpenGL context and Dear ImGui on top, renders one frame per
 * call, and takes everything down again. The pointer from open_window must be checked for null
 * before it goes to draw_frame or close_window. The context is made current on the calling thread,
 * so drawing and closing belong on that same thread.
 */
#include "app.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <mutex>

#include "background_picture.hpp"
#include "logger.hpp"
#include "state.hpp"
#include "texture.hpp"
#include "ui/ui.hpp"

namespace app {

namespace {

const ImVec4 kClearColor(0.45f, 0.55f, 0.60f, 1.00f);

void glfw_error_callback(int error, const char* description) {
    std::fprintf(stderr, "GLFW Error %d: %s\n", error, description);
}

void log_versions() {
    logger::debug("GLSL Version: {}", kGlslVersion);
    logger::debug("GLFW Version: {}.{}.{}", GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR, GLFW_VERSION_REVISION);
    // glGetString returns null on an error, so "?" is logged instead of formatting a null pointer.
    auto gl_text = [](GLenum name) {
        const GLubyte* text = glGetString(name);
        return text ? reinterpret_cast<const char*>(text) : "?";
    };
    logger::debug("OpenGL Vendor: {}", gl_text(GL_VENDOR));
    logger::debug("OpenGL Renderer: {}", gl_text(GL_RENDERER));
    logger::debug("OpenGL Version: {}", gl_text(GL_VERSION));
}

}  // namespace

GLFWwindow* open_window() {
    // The background and the fonts are made on workers while GLFW and the context come up.
    background_picture::begin_decode();
    panel::begin_baking_fonts();
    // Set before glfwInit, which GLFW allows, so that a failed init is reported too.
    glfwSetErrorCallback(glfw_error_callback);
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(1280, 720, "Carvell Online Launcher", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwSetWindowSizeLimits(window, panel::kMinWindowWidth, panel::kMinWindowHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);

    IMGUI_CHECKVERSION();
    // ImGui does not own an atlas passed in here, so close_window releases it separately, after
    // DestroyContext.
    ImGui::CreateContext(panel::baked_font_atlas());
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(kGlslVersion);

    log_versions();
    background_picture::texture();  // uploaded now, so the first frame (which holds the record lock) never waits for it
    return window;
}

void draw_frame(GLFWwindow* window) {
    // Must come before NewFrame, because ImGui may lock the atlas while a frame is being built.
    panel::refresh_fonts(ImGui::GetIO());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ui();
    ImGui::Render();
    int width = 0, height = 0;
    // The viewport needs pixels, which can differ from the window size on scaled displays.
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4& c = kClearColor;
    // Colour is premultiplied by alpha; at alpha 1.0, red stays 0.45 * 1.0 = 0.45.
    glClearColor(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

void close_window(GLFWwindow* window) {
    {
        // Record textures belong to this context: release them while it exists.
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    // The backends shut down in reverse order of their setup, while both the ImGui and GL contexts
    // still exist.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    panel::release_font_atlas();
    ImGuiExt::Texture::contextDestroyed();
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace app
