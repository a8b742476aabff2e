// carvell_launcher: start-up, the frame loop and shutdown.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "config.hpp"
#include "config_file.hpp"
#include "logger.hpp"
#include "poller.hpp"
#include "state.hpp"
#include "texture.hpp"
#include "ui/ui.hpp"
#include "utils/console.hpp"

namespace {

constexpr const char* kGlslVersion = "#version 130";
// Where a buffer swap does not wait for the display (no vertical sync), frames are
// still capped so an idle launcher never spins a core.
constexpr std::chrono::microseconds kMinFrameTime{16667};

void glfw_error_callback(int error, const char* description) {
    std::fprintf(stderr, "GLFW Error %d: %s\n", error, description);
}

void log_versions() {
    logger::debug("GLSL Version: {}", kGlslVersion);
    logger::debug("GLFW Version: {}.{}.{}", GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR, GLFW_VERSION_REVISION);
    auto gl_text = [](GLenum name) {
        const GLubyte* text = glGetString(name);
        return text ? reinterpret_cast<const char*>(text) : "?";
    };
    logger::debug("OpenGL Vendor: {}", gl_text(GL_VENDOR));
    logger::debug("OpenGL Renderer: {}", gl_text(GL_RENDERER));
    logger::debug("OpenGL Version: {}", gl_text(GL_VERSION));
}

void draw_frame(GLFWwindow* window, const ImVec4& clear_color) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ui();
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(clear_color.x * clear_color.w, clear_color.y * clear_color.w, clear_color.z * clear_color.w,
                 clear_color.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

}  // namespace

int main(int, char**) {
    logger::init("MAIN");
    platform::install_interrupt_handler();

    glfwSetErrorCallback(glfw_error_callback);
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(1280, 720, "Carvell Online Launcher", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(kGlslVersion);

    log_versions();
    const ImVec4 clear_color(0.45f, 0.55f, 0.60f, 1.00f);
    panel::load_fonts(io);

    logger::debug("Reading config file...");
    read_config_into_state(config);

    logger::debug("Starting Kiv request thread...");
    std::thread poller(request_kiv_lists);
    logger::debug("Entering main render loop...");

    while (!glfwWindowShouldClose(window)) {
        const auto frame_start = std::chrono::steady_clock::now();
        glfwPollEvents();
        if (platform::interrupt_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
        if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        draw_frame(window, clear_color);
        const auto spent = std::chrono::steady_clock::now() - frame_start;
        if (spent < kMinFrameTime) std::this_thread::sleep_for(kMinFrameTime - spent);
    }

    logger::debug("Saving & exiting...");
    g_exit = true;
    write_config_at_exit(config);
    poller.join();
    {
        // Record textures belong to this context: release them while it exists.
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    ImGuiExt::Texture::contextDestroyed();
    glfwDestroyWindow(window);
    glfwTerminate();
    platform::shutdown_finished();
    return 0;
}
