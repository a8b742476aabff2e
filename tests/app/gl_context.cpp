/*
 * Gives the UI tests one hidden window with a current GL context, and turns the UI's drawn state
 * into PNG files without showing anything on screen. The environment is registered during static
 * initialisation, so gtest creates the window before the first test and destroys it after the
 * last. Outside that span, or when GLFW fails, window() is null and screenshot() returns an empty
 * string. A screenshot looks up the framebuffer functions, draws the UI into an offscreen buffer,
 * reads the pixels back and writes the file.
 */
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
        // A failure here or in glfwCreateWindow leaves g_window null instead of failing the run,
        // so a test can ask window() and skip.
        if (!glfwInit()) return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        g_window = glfwCreateWindow(64, 64, "ui tests", nullptr, nullptr);
        if (g_window) glfwMakeContextCurrent(g_window);
    }
    // No glfwTerminate: see gl_context.hpp.
    void TearDown() override {
        // Destroying the window also destroys its GL context; the pointer is cleared next so that
        // window() cannot hand out a dangling one.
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

// ---- screenshots of the UI tests (ui_harness.hpp) ----

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "carvell/app/ui.hpp"

namespace ui_harness {

namespace {

// Framebuffer objects are past OpenGL 1.1's headers on Windows: looked up through GLFW.
constexpr GLenum kFramebuffer = 0x8D40, kRenderbuffer = 0x8D41, kColourAttachment0 = 0x8CE0, kRgba8 = 0x8058,
                 kFramebufferComplete = 0x8CD5;
// APIENTRY has to stay on each pointer: on 32-bit Windows, GL functions use another calling
// convention than plain C++ ones.
struct FramebufferCalls {
    void(APIENTRY* gen_framebuffers)(GLsizei, GLuint*);
    void(APIENTRY* bind_framebuffer)(GLenum, GLuint);
    void(APIENTRY* gen_renderbuffers)(GLsizei, GLuint*);
    void(APIENTRY* bind_renderbuffer)(GLenum, GLuint);
    void(APIENTRY* renderbuffer_storage)(GLenum, GLenum, GLsizei, GLsizei);
    void(APIENTRY* framebuffer_renderbuffer)(GLenum, GLenum, GLenum, GLuint);
    GLenum(APIENTRY* check_framebuffer_status)(GLenum);
    void(APIENTRY* delete_framebuffers)(GLsizei, const GLuint*);
    void(APIENTRY* delete_renderbuffers)(GLsizei, const GLuint*);
};

// F is deduced from the field passed in, so the cast takes that field's exact signature. GLFW can
// look names up only while a context is current.
template <typename F>
bool look_up(F& fn, const char* name) {
    fn = reinterpret_cast<F>(glfwGetProcAddress(name));
    return fn != nullptr;
}

// Stops at the first name that is not found and leaves the later fields null, so f may be used
// only after a true result.
bool framebuffer_calls(FramebufferCalls& f) {
    return look_up(f.gen_framebuffers, "glGenFramebuffers") && look_up(f.bind_framebuffer, "glBindFramebuffer") &&
           look_up(f.gen_renderbuffers, "glGenRenderbuffers") && look_up(f.bind_renderbuffer, "glBindRenderbuffer") &&
           look_up(f.renderbuffer_storage, "glRenderbufferStorage") &&
           look_up(f.framebuffer_renderbuffer, "glFramebufferRenderbuffer") &&
           look_up(f.check_framebuffer_status, "glCheckFramebufferStatus") &&
           look_up(f.delete_framebuffers, "glDeleteFramebuffers") &&
           look_up(f.delete_renderbuffers, "glDeleteRenderbuffers");
}

std::filesystem::path screenshot_dir() {
    if (const char* dir = std::getenv("CARVELL_SCREENSHOT_DIR")) return dir;
    return std::filesystem::path(CARVELL_TEST_BIN) / "ui-screenshots";
}

}  // namespace

// Returns the path of the file written, or an empty string on failure. It runs ui() for two more
// frames, which also handle input still queued.
std::string screenshot(const std::string& name) {
    FramebufferCalls f{};
    if (!gl_context::window() || !framebuffer_calls(f)) return "";
    // The backend's user data is null until its first initialisation, so later screenshots in the
    // same ImGui context reuse the renderer.
    if (!ImGui::GetIO().BackendRendererUserData && !ImGui_ImplOpenGL3_Init("#version 130")) return "";
    // Uploads the font atlas (again after a rebuild), then two frames that draw with it.
    ImGui_ImplOpenGL3_NewFrame();
    for (int i = 0; i < 2; ++i) {
        ImGui::NewFrame();
        ui();
        ImGui::Render();
    }
    // The picture takes ImGui's display size, not the hidden window's 64 by 64, because the
    // renderbuffer below is allocated separately.
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const int w = static_cast<int>(size.x), h = static_cast<int>(size.y);
    GLuint fbo = 0, colour = 0;
    f.gen_framebuffers(1, &fbo);
    f.bind_framebuffer(kFramebuffer, fbo);
    f.gen_renderbuffers(1, &colour);
    f.bind_renderbuffer(kRenderbuffer, colour);
    f.renderbuffer_storage(kRenderbuffer, kRgba8, w, h);
    f.framebuffer_renderbuffer(kFramebuffer, kColourAttachment0, kRenderbuffer, colour);
    std::string written;
    // An incomplete framebuffer skips drawing and leaves written empty, but the clean-up below
    // still runs.
    if (f.check_framebuffer_status(kFramebuffer) == kFramebufferComplete) {
        glViewport(0, 0, w, h);
        glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // The cast comes first so that the product is computed in size_t, not int: 800 by 600
        // needs 1,920,000 bytes.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // With an error code create_directories does not throw; if the directory is unusable, the
        // PNG write fails and the result stays empty.
        std::error_code ec;
        const std::filesystem::path dir = screenshot_dir();
        std::filesystem::create_directories(dir, ec);
        const std::filesystem::path file = dir / (name + ".png");
        // GL's rows run bottom up.
        stbi_flip_vertically_on_write(1);
        if (stbi_write_png(file.string().c_str(), w, h, 4, pixels.data(), w * 4)) written = file.string();
        // The flip is a global setting of stb, so it is put back for other writers.
        stbi_flip_vertically_on_write(0);
    }
    f.bind_framebuffer(kFramebuffer, 0);
    f.delete_renderbuffers(1, &colour);
    f.delete_framebuffers(1, &fbo);
    return written;
}

}  // namespace ui_harness
