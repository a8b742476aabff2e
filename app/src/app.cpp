#include "carvell/app/app.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <stb_image.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "carvell/app/background_picture.hpp"
#include "carvell/app/romfs.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/texture.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/window_loop.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/console.hpp"

namespace app {

namespace {

const ImVec4 kClearColor(0.45f, 0.55f, 0.60f, 1.00f);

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

// The program icon, for the title bar and the task bar (Explorer takes it from the .exe).
void set_window_icon(GLFWwindow* window) {
    GLFWimage images[2];
    unsigned char* pixels[2] = {nullptr, nullptr};
    int count = 0;
    for (const char* path : {"icons/window-32.png", "icons/window-64.png"}) {
        if (!romfs::exists(path)) continue;
        const romfs::Resource png = romfs::get(path);
        int width = 0, height = 0;
        pixels[count] = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                              &width, &height, nullptr, 4);
        if (pixels[count] == nullptr) continue;
        images[count] = GLFWimage{width, height, pixels[count]};
        ++count;
    }
    if (count > 0) glfwSetWindowIcon(window, count, images);
    for (int i = 0; i < count; ++i) stbi_image_free(pixels[i]);
}

// The content scale reported for the window since the last frame, when it changed (the
// window moved to a monitor of another scale, or the system's setting changed).
float g_reported_scale = 0.0f;

void on_content_scale(GLFWwindow*, float xscale, float) {
    g_reported_scale = xscale;
    note_window_changed();
}

float primary_monitor_scale() {
    float xscale = 1.0f, yscale = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &xscale, &yscale);
    return xscale;
}

void set_size_limits(GLFWwindow* window) {
    glfwSetWindowSizeLimits(window, panel::px_int(panel::kMinWindowWidth), panel::px_int(panel::kMinWindowHeight),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// Where GLFW scaled the new window by the raw content scale (X11), or not at all, it is
// brought to the default size at the rounded scale the window uses.
void fit_to_scale(GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    const int want_width = panel::px_int(panel::kWindowWidth), want_height = panel::px_int(panel::kWindowHeight);
    if (width != want_width || height != want_height) glfwSetWindowSize(window, want_width, want_height);
}

// What keeps the player's changes from being saved, shown over every view.
std::string g_storage_warning;

void draw_storage_warning() {
    if (g_storage_warning.empty()) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f, viewport->WorkPos.y + panel::px(30)),
                            ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x * 0.8f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.92f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.45f, 0.08f, 0.08f, 1.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("##storage_warning", nullptr, flags)) ImGui::TextWrapped("%s", g_storage_warning.c_str());
    ImGui::End();
    ImGui::PopStyleColor();
}

// Window settings past this are not the launcher's own: Dear ImGui would read them whole
// before the first frame, and write them back whole.
constexpr std::uintmax_t kMaxWindowSettingsBytes = 1 << 20;

// An oversized imgui.ini is moved aside (the window starts with its defaults, and saves
// them there); one that cannot be, or is no regular file, is not read at all.
void check_window_settings(ImGuiIO& io) {
    const std::filesystem::path path = io.IniFilename;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return;
    if (!std::filesystem::is_regular_file(status)) {
        logger::warn("{} is not a regular file; the window starts with its defaults and does not save them", path.string());
        io.IniFilename = nullptr;
        return;
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error || size <= kMaxWindowSettingsBytes) return;
    const std::filesystem::path aside = path.string() + ".too-large";
    std::filesystem::rename(path, aside, error);
    if (error) {
        logger::warn("{} holds {} bytes, more than window settings take, and cannot be set aside ({}); the window "
                     "starts with its defaults and does not save them",
                     path.string(), size, error.message());
        io.IniFilename = nullptr;
        return;
    }
    logger::warn("{} held {} bytes, more than window settings take: it was set aside as {}, and the window starts "
                 "with its defaults",
                 path.string(), size, aside.string());
}

}  // namespace

void set_storage_warning(std::string text) { g_storage_warning = std::move(text); }

const std::string& storage_warning() { return g_storage_warning; }

GLFWwindow* open_window() {
    // The background and the fonts are made on workers while GLFW and the context come up.
    // The fonts start at scale 1, the most common, before GLFW can tell the monitor's.
    background_picture::begin_decode();
    panel::begin_baking_fonts(1.0f);
    glfwSetErrorCallback(glfw_error_callback);
    if (!glfwInit()) return nullptr;
    // Baked again at the primary monitor's scale when it differs. The window opens on that
    // monitor unless the system places it elsewhere; then the first frame bakes them again.
    panel::set_ui_scale(primary_monitor_scale());
    panel::begin_baking_fonts(panel::ui_scale());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // The size is in screen units; GLFW scales it to the monitor, and on Windows it also
    // follows the window from one monitor to another (per-monitor DPI awareness v2).
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    GLFWwindow* window =
        glfwCreateWindow(panel::kWindowWidth, panel::kWindowHeight, "Carvell Online Launcher", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return nullptr;
    }
    float xscale = 1.0f, yscale = 1.0f;
    glfwGetWindowContentScale(window, &xscale, &yscale);
    panel::set_ui_scale(xscale);
    fit_to_scale(window);
    glfwSetWindowContentScaleCallback(window, on_content_scale);
    set_window_icon(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    set_size_limits(window);

    // A request to end (Ctrl+C, SIGTERM, the console closing) is heard while the fonts
    // are still being made: on a busy machine that can take seconds.
    if (!panel::wait_for_baked_fonts(platform::interrupt_requested)) {
        glfwDestroyWindow(window);
        glfwTerminate();
        return nullptr;
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext(panel::baked_font_atlas());
    ImGuiIO& io = ImGui::GetIO();
    check_window_settings(io);
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    panel::apply_scaled_style();
    // Before the back end's callbacks, which chain to these.
    watch_window_events(window);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(kGlslVersion);

    log_versions();
    background_picture::texture();  // uploaded now, so the first frame (which holds the record lock) never waits for it
    return window;
}

void follow_content_scale(GLFWwindow* window) {
    if (g_reported_scale <= 0.0f) return;
    const float reported = g_reported_scale;
    g_reported_scale = 0.0f;
    // The style now; the fonts at this frame's refresh_fonts. The system has resized the window.
    if (panel::set_ui_scale(reported)) set_size_limits(window);
}

void draw_frame(GLFWwindow* window, void (*on_built)(void* context), void* context) {
    follow_content_scale(window);
    panel::refresh_fonts(ImGui::GetIO());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ui();
    draw_storage_warning();
    ImGui::Render();
    if (on_built) on_built(context);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4& c = kClearColor;
    glClearColor(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

void close_window(GLFWwindow* window) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    panel::release_font_atlas();
    ImGuiExt::Texture::contextDestroyed();
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace app
