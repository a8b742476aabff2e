#pragma once
// When the window draws. It waits for events while nothing on it can change, and draws a
// frame only for a reason: input, a change of the window, a background thread's news, or
// a moment something on screen waits for. One place decides, so every frame can say why.
#include <chrono>
#include <optional>

namespace frames {

using Clock = std::chrono::steady_clock;

enum class Reason : unsigned {
    Start,      // the first frame
    Input,      // keys, text, pointer, scroll, a gamepad
    Window,     // resized, refreshed, moved, re-scaled, focused, shown again
    Records,    // a record's shown values changed
    Latency,    // a round trip changed while a tooltip shows it
    Pictures,   // an icon or the background finished decoding
    Launch,     // the game was found or has exited
    Request,    // another process handed something over
    Settle,     // a few frames after input, for layouts measured a frame late
    Animation,  // something moves every frame: a held key or button, a fade, the progress bar
    Timer,      // a moment something on screen waited for: a tooltip's delay, the text cursor
    Count,
};

const char* reason_name(Reason reason);

// What a drawn frame leaves waiting, read after it.
struct FrameNeeds {
    bool animating = false;
    std::optional<Clock::time_point> timer;  // the earliest moment something shown changes by itself
    bool shows_latency = false;              // an open tooltip shows a round trip
};

struct Decision {
    bool draw = false;
    Reason reason = Reason::Start;
};

class Pacer {
public:
    // Frames after input, so popups (measured in their first frame) and hover and
    // navigation highlights (a frame behind the pointer) come to rest.
    static constexpr int kSettleFrames = 3;
    // Frames are capped where a buffer swap does not wait for the display.
    static constexpr Clock::duration kMinFrameInterval = std::chrono::microseconds(16667);
    // A gamepad sends no events: its state is read this often while one is connected.
    static constexpr Clock::duration kGamepadInterval = std::chrono::milliseconds(30);

    // Something happened since the last frame.
    void note(Reason reason);
    // Reasons from background threads (ui_wake bits).
    void note_wakes(unsigned wake_bits);
    // Whether a frame is due now, and why. Never while the window cannot be seen.
    Decision decide(Clock::time_point now, bool visible) const;
    // How long the loop may wait for events before deciding again; nothing: until an event.
    std::optional<Clock::duration> wait(Clock::time_point now, bool visible, bool gamepad) const;
    // A frame was drawn at `at` for `reason`, and left `needs` behind.
    void drawn(Clock::time_point at, Reason reason, const FrameNeeds& needs);

private:
    // The reason a frame is wanted, if any, ignoring the rate cap.
    std::optional<Reason> wanted(Clock::time_point now) const;

    unsigned m_pending = 1u << static_cast<unsigned>(Reason::Start);
    int m_settle = 0;
    FrameNeeds m_needs;
    std::optional<Clock::time_point> m_last_frame;
};

// What the panels ask for while a frame is drawn; read by the loop after it. UI thread only.
// The next frame comes at once (with the rate cap): the progress bar moves.
void animate();
// A frame at `at`: a tooltip opens, an age shown in seconds ticks.
void redraw_at(Clock::time_point at);
// The open tooltip shows a round trip, so a new one is worth a frame.
void note_latency_shown();
// What the panels asked for during the frame just drawn, and forgets it.
FrameNeeds take_requests();

}  // namespace frames
