#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "carvell/core/platform/console.hpp"
#include "carvell/core/ui_wake.hpp"

namespace platform {

namespace {
std::atomic<bool> g_interrupted{false};
// The handler only writes a byte here; a thread of its own turns it into a wake for the
// window, which may be waiting for events without a timeout.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const int saved = errno;
    g_interrupted.store(true);
    if (g_signal_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(g_signal_pipe[1], &byte, 1);
    }
    errno = saved;
}

void relay_signals() {
    char byte = 0;
    for (;;) {
        const ssize_t n = read(g_signal_pipe[0], &byte, 1);
        if (n == 1) ui_wake::post(ui_wake::kInterrupt);
        else if (n == 0 || errno != EINTR) return;
    }
}

void start_signal_relay() {
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    // A full pipe already holds a wake: the handler must never block.
    fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(relay_signals).detach();
    } catch (const std::system_error&) {
        close(g_signal_pipe[0]);
        close(g_signal_pipe[1]);
        g_signal_pipe[0] = g_signal_pipe[1] = -1;
    }
}
}  // namespace

void install_interrupt_handler() {
    start_signal_relay();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Closing the terminal: save like any other ending.
    sigaction(SIGHUP, &action, nullptr);
    // A listing peer that vanishes must not end the launcher.
    signal(SIGPIPE, SIG_IGN);
}

bool interrupt_requested() { return g_interrupted.load(); }

void use_utf8_console() {}

void shutdown_finished() {}

}  // namespace platform
