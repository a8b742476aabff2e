#include <windows.h>

#include <atomic>

#include "carvell/core/platform/console.hpp"
#include "carvell/core/ui_wake.hpp"

namespace platform {

namespace {
std::atomic<bool> g_interrupted{false};
HANDLE g_finished = nullptr;
UINT g_original_output_cp = 0;

BOOL WINAPI on_console_event(DWORD event) {
    g_interrupted.store(true);
    // The handler runs on a thread of its own: the window may be waiting for events.
    ui_wake::post(ui_wake::kInterrupt);
    // Closing the console, logging off or shutting down ends the process when this
    // handler returns: wait (Windows allows a few seconds) until the save is done.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, 4500);
    return TRUE;
}
}  // namespace

void install_interrupt_handler() {
    g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_requested() { return g_interrupted.load(); }

// spdlog's console sink writes with WriteConsoleA and std::cout through the C runtime:
// both bytes the console reads in its output code page, so that page is UTF-8 while the
// launcher runs. A console shared with the shell gets its own page back at the end.
void use_utf8_console() {
    g_original_output_cp = GetConsoleOutputCP();
    if (g_original_output_cp != 0) SetConsoleOutputCP(CP_UTF8);
}

void shutdown_finished() {
    if (g_original_output_cp != 0) SetConsoleOutputCP(g_original_output_cp);
    if (g_finished) SetEvent(g_finished);
}

}  // namespace platform
