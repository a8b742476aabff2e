#include <signal.h>

#include <atomic>

#include "carvell/core/platform/console.hpp"

namespace platform {

namespace {
std::atomic<bool> g_interrupted{false};

void on_signal(int) { g_interrupted.store(true); }
}  // namespace

void install_interrupt_handler() {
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
