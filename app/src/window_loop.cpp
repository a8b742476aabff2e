#include "carvell/app/window_loop.hpp"

#include <GLFW/glfw3.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "carvell/app/frame_needs.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/console.hpp"
#include "carvell/core/ui_wake.hpp"
#include "carvell/core/utf8.hpp"

namespace app {

namespace {

using frames::Clock;
using frames::Reason;

// Events heard since the loop last looked. Callbacks run on the UI thread, inside the wait.
bool g_input_seen = false;
bool g_window_changed = false;

void on_input() { g_input_seen = true; }

void on_key(GLFWwindow*, int, int, int, int) { on_input(); }
void on_char(GLFWwindow*, unsigned) { on_input(); }
void on_mouse_button(GLFWwindow*, int, int, int) { on_input(); }
void on_cursor_pos(GLFWwindow*, double, double) { on_input(); }
void on_scroll(GLFWwindow*, double, double) { on_input(); }
void on_cursor_enter(GLFWwindow*, int) { on_input(); }
void on_focus(GLFWwindow*, int) { note_window_changed(); }
void on_size(GLFWwindow*, int, int) { note_window_changed(); }
void on_refresh(GLFWwindow*) { note_window_changed(); }
void on_pos(GLFWwindow*, int, int) { note_window_changed(); }
void on_iconify(GLFWwindow*, int) { note_window_changed(); }
void on_maximize(GLFWwindow*, int) { note_window_changed(); }
void on_monitor(GLFWmonitor*, int) { note_window_changed(); }
void on_joystick(int, int) { on_input(); }

// GLFW sends no events for gamepads: while one is connected its state is read now and
// then, and only a change draws a frame.
class GamepadWatch {
public:
    bool connected() const {
        for (int jid = GLFW_JOYSTICK_1; jid <= GLFW_JOYSTICK_LAST; ++jid)
            if (glfwJoystickIsGamepad(jid)) return true;
        return false;
    }

    // True when a pad's buttons or axes moved since the last read; reads at most once an
    // interval.
    bool changed(Clock::time_point now) {
        if (now < m_next_read) return false;
        m_next_read = now + frames::Pacer::kGamepadInterval;
        bool moved = false;
        for (int jid = GLFW_JOYSTICK_1; jid <= GLFW_JOYSTICK_LAST; ++jid) {
            State state{};
            GLFWgamepadstate raw{};
            if (glfwJoystickIsGamepad(jid) && glfwGetGamepadState(jid, &raw)) state = quantised(raw);
            if (state != m_last[static_cast<std::size_t>(jid)]) moved = true;
            m_last[static_cast<std::size_t>(jid)] = state;
        }
        return moved;
    }

private:
    // Buttons as they are; axes in tenths, so a resting stick's noise draws nothing.
    using State = std::array<signed char, 15 + 6>;
    static State quantised(const GLFWgamepadstate& raw) {
        State state{};
        for (int b = 0; b <= GLFW_GAMEPAD_BUTTON_LAST; ++b) state[static_cast<std::size_t>(b)] = static_cast<signed char>(raw.buttons[b]);
        for (int a = 0; a <= GLFW_GAMEPAD_AXIS_LAST; ++a)
            state[static_cast<std::size_t>(15 + a)] = static_cast<signed char>(std::lround(raw.axes[a] * 10.0f));
        return state;
    }

    Clock::time_point m_next_read{};
    std::array<State, GLFW_JOYSTICK_LAST + 1> m_last{};
};

// CARVELL_FRAME_TRACE names a file that gets a line for every presented frame and its
// reason: how the window's idleness is measured, natively and under Wine.
class FrameTrace {
public:
    FrameTrace() {
        const char* path = std::getenv("CARVELL_FRAME_TRACE");
        if (path == nullptr || *path == '\0') return;
#ifdef _WIN32
        m_file = _wfopen(utf8::to_path(path).c_str(), L"ab");  // "\n" as written, as on Linux
#else
        m_file = std::fopen(path, "ab");
#endif
        if (m_file == nullptr) logger::warn("CARVELL_FRAME_TRACE {} cannot be opened", path);
    }
    ~FrameTrace() {
        if (m_file != nullptr) std::fclose(m_file);
    }
    FrameTrace(const FrameTrace&) = delete;
    FrameTrace& operator=(const FrameTrace&) = delete;

    // The frame's end, why it was drawn, and how long drawing it took.
    void frame(Clock::time_point begun, Clock::time_point at, Reason reason) {
        if (m_file == nullptr) return;
        const auto ms = std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
        const auto cost = std::chrono::duration<double, std::milli>(at - begun).count();
        std::fprintf(m_file, "frame %.3f %s %.3f\n", ms, frames::reason_name(reason), cost);
        std::fflush(m_file);
    }
    // When a background thread first asked, since the last look: the delay to the frame
    // that shows its news is measured from here.
    void wake(const ui_wake::Wakes& wakes) {
        if (m_file == nullptr) return;
        std::fprintf(m_file, "wake %.3f %u\n", static_cast<double>(wakes.first_posted_ns) / 1e6, wakes.reasons);
    }

private:
    std::FILE* m_file = nullptr;
};

bool window_visible(GLFWwindow* window) {
    return glfwGetWindowAttrib(window, GLFW_ICONIFIED) == 0 && glfwGetWindowAttrib(window, GLFW_VISIBLE) != 0;
}

void wait_for_events(std::optional<Clock::duration> wait) {
    if (!wait) return glfwWaitEvents();
    if (*wait <= Clock::duration::zero()) return glfwPollEvents();
    glfwWaitEventsTimeout(std::chrono::duration<double>(*wait).count());
}

void post_empty_event() { glfwPostEmptyEvent(); }

}  // namespace

void note_window_changed() { g_window_changed = true; }

void watch_window_events(GLFWwindow* window) {
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetMonitorCallback(on_monitor);
    glfwSetFramebufferSizeCallback(window, on_size);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetWindowPosCallback(window, on_pos);
    glfwSetWindowIconifyCallback(window, on_iconify);
    glfwSetWindowMaximizeCallback(window, on_maximize);
    glfwSetJoystickCallback(on_joystick);
}

void run_frames(GLFWwindow* window, const std::function<bool()>& draw, const std::function<void()>& after_events) {
    frames::Pacer pacer;
    FrameTrace trace;
    GamepadWatch gamepads;
    ui_wake::set_waker(post_empty_event);
    for (;;) {
        const ui_wake::Wakes wakes = ui_wake::take();
        pacer.note_wakes(wakes.reasons);
        if (wakes.reasons != 0) trace.wake(wakes);
        if (std::exchange(g_input_seen, false)) pacer.note(Reason::Input);
        if (std::exchange(g_window_changed, false)) pacer.note(Reason::Window);
        if (platform::interrupt_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
        if (glfwWindowShouldClose(window)) break;
        if (after_events) after_events();
        const bool visible = window_visible(window);
        const bool gamepad = visible && gamepads.connected();
        auto now = Clock::now();
        if (gamepad && gamepads.changed(now)) pacer.note(Reason::Input);
        const frames::Decision decision = pacer.decide(now, visible);
        if (decision.draw) {
            const bool done = draw();
            const auto drawn_at = Clock::now();
            pacer.drawn(now, decision.reason, frames::needs_after_frame(drawn_at));
            trace.frame(now, drawn_at, decision.reason);
            if (done) break;
            now = drawn_at;
        }
        wait_for_events(pacer.wait(now, visible, gamepad));
    }
    ui_wake::set_waker(nullptr);
}

}  // namespace app
