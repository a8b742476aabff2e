#pragma once
// Console interrupts (Ctrl+C, closing the console, SIGINT/SIGTERM/SIGHUP) end the run the
// same way closing the window does, so the configuration is still written.
namespace platform {

void install_interrupt_handler();
// The log and direct messages are UTF-8: the console is told so (Windows), and given
// back its own code page by shutdown_finished.
void use_utf8_console();
bool interrupt_requested();
// Called once shutdown has written everything; lets a console-close wait end early.
void shutdown_finished();

}  // namespace platform
