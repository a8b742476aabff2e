#pragma once
// Console interrupts (Ctrl+C, closing the console, SIGINT/SIGTERM/SIGHUP) end the run the
// same way closing the window does, so the configuration is still written.
namespace platform {

void install_interrupt_handler();
bool interrupt_requested();
// Called once shutdown has written everything; lets a console-close wait end early.
void shutdown_finished();

}  // namespace platform
