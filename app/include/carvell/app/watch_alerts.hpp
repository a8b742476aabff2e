#pragma once
// The calls a watched server makes: each event of the watch detector (carvell/core/watch.hpp)
// becomes a desktop notification sent from a worker (a send can block), a log line, and a
// request for the window's attention; without a notification service the window shows a
// banner instead. Joins go to the window, which counts down and presses PLAY.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "carvell/app/desktop_notify.hpp"
#include "carvell/core/watch.hpp"

namespace watch_alerts {

using Sender = std::function<desktop_notify::Outcome(const desktop_notify::Message&)>;

// Starts the worker and makes it the detector's sink. Once, at start.
void start(Sender send = desktop_notify::send);
// Ends the worker, waiting at most limit for a send in flight (then leaving it to itself),
// and removes the sink. At exit.
void stop(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// Hands an event over, as the sink does. Never blocks.
void post(const watch::Event& event);

// The announcement's words.
desktop_notify::Message message_for(const watch::Event& event);

// What the window does about the events since the last take. UI thread, once a frame.
struct ForWindow {
    bool attention = false;             // ask for the window's attention
    std::vector<std::string> banners;   // announcements no notification service showed
    std::vector<watch::Event> joins;    // slots that freed for a join the player asked for
};
ForWindow take();

}  // namespace watch_alerts
