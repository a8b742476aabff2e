#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <utility>

#include "carvell/app/session.hpp"
#include "carvell/core/utf8.hpp"

namespace platform {

namespace {

// GLFW 3.3 lets both messages fall through to DefWindowProc, so the window procedure is
// wrapped: one launcher window per process.
WNDPROC g_glfw_proc = nullptr;
std::function<void()> g_on_end;

LRESULT CALLBACK session_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;  // nothing to ask the player: the list is saved when the session ends
        case WM_ENDSESSION:
            if (wparam && g_on_end) {
                auto on_end = std::move(g_on_end);
                g_on_end = nullptr;
                on_end();
            }
            return 0;
        default:
            return CallWindowProcW(g_glfw_proc, hwnd, message, wparam, lparam);
    }
}

}  // namespace

void on_session_end(GLFWwindow* window, std::function<void()> on_end) {
    HWND hwnd = glfwGetWin32Window(window);
    if (hwnd == nullptr || g_glfw_proc != nullptr) return;
    g_on_end = std::move(on_end);
    g_glfw_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&session_proc)));
}

void show_exit_message(const std::string& title, const std::string& text) {
    MessageBoxW(nullptr, utf8::widen(text).c_str(), utf8::widen(title).c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace platform
