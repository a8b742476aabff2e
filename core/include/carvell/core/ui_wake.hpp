#pragma once
// How background threads tell the window that something it shows has changed. The window
// waits for events while nothing changes; a post records why and wakes it. Safe from any
// thread; never call it from a signal handler.
namespace ui_wake {

enum Reason : unsigned {
    kRecords = 1u << 0,    // a record's shown values changed
    kLatency = 1u << 1,    // only a record's round trip changed
    kPictures = 1u << 2,   // an icon or the background finished decoding
    kLaunch = 1u << 3,     // the game was found or has exited
    kInterrupt = 1u << 4,  // Ctrl+C, a closed console, SIGTERM
    kRequest = 1u << 5,    // another process or a worker (a file dialog) handed the launcher something to show
};

// The window's way of being woken (glfwPostEmptyEvent); nullptr while there is no window.
// Set and cleared by the UI thread; a post never runs it after it was cleared.
void set_waker(void (*wake)());
// Records the reasons and wakes the window unless a wake is already pending.
void post(unsigned reasons);
struct Wakes {
    unsigned reasons = 0;
    long long first_posted_ns = 0;  // steady clock, when the first of them was posted
};
// The reasons posted since the last take.
Wakes take();

}  // namespace ui_wake
