// carvell_launcher: start-up, the frame loop and shutdown.
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app.hpp"
#include "config.hpp"
#include "config_file.hpp"
#include "logger.hpp"
#include "poller.hpp"
#include "state.hpp"
#include "utils/console.hpp"

namespace {
// Where a buffer swap does not wait for the display (no vertical sync), frames are
// still capped so an idle launcher never spins a core.
constexpr std::chrono::microseconds kMinFrameTime{16667};
// A poller between two client steps stops within one step; one stuck in a name lookup
// is not waited for beyond this.
constexpr std::chrono::milliseconds kPollerStopLimit{500};
}  // namespace

int main(int, char**) {
    platform::use_utf8_console();
    logger::init("MAIN");
    platform::install_interrupt_handler();

    GLFWwindow* window = app::open_window();
    if (window == nullptr) return 1;

    logger::debug("Reading config file...");
    read_config_into_state(config);

    logger::debug("Starting Kiv request thread...");
    PollerThread poller(request_kiv_lists);
    logger::debug("Entering main render loop...");

    while (!glfwWindowShouldClose(window)) {
        const auto frame_start = std::chrono::steady_clock::now();
        glfwPollEvents();
        if (platform::interrupt_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
        if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        app::draw_frame(window);
        const auto spent = std::chrono::steady_clock::now() - frame_start;
        if (spent < kMinFrameTime) std::this_thread::sleep_for(kMinFrameTime - spent);
    }

    logger::debug("Saving & exiting...");
    g_exit = true;
    const bool saved = write_config_at_exit(config);
    const bool poller_finished = poller.finishWithin(kPollerStopLimit);
    app::close_window(window);
    platform::shutdown_finished();
    if (!poller_finished) {
        // The file is written; the detached poller may still wake up inside the globals,
        // so end without destroying them.
        std::fflush(nullptr);
        std::_Exit(saved ? 0 : 1);
    }
    return saved ? 0 : 1;
}
