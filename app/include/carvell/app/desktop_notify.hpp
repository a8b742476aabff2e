#pragma once
// One desktop notification: through the desktop's notification service over the session
// bus on Linux (libdbus-1 opened at run time), through the notification area on Windows.
// One implementation file per OS. A send may block: call it on a worker, never on the UI
// thread. Text is UTF-8.
#include <string>

namespace desktop_notify {

struct Message {
    std::string title;
    std::string body;
};

struct Outcome {
    bool shown = false;
    std::string why;  // not shown: why, for the log
};

Outcome send(const Message& message);

// Removes what a send left behind (the notification area's icon on Windows). At exit.
void close();

#ifdef _WIN32
// The notification area's call (Shell_NotifyIconW), replaceable so a test can see what is
// asked of it. The data is a NOTIFYICONDATAW; nullptr puts the system's call back.
using ShellNotify = int (*)(unsigned long message, void* data);
void set_shell_notify(ShellNotify call);
#endif

}  // namespace desktop_notify
