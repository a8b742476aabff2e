#pragma once
// The window's side of watching servers: the choices in a server's context menu and its
// information panel, the banner that stands in for a missing notification service, and
// the countdown that presses PLAY when a slot frees. UI thread, under g_servers_mutex.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "carvell/core/state.hpp"

namespace watch_ui {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kJoinCountdown{5};

// The context menu's items for the server.
void menu_items(Server& server);
// The information panel's choices for the selected server, in a small window of their own
// over the panel (which takes no input).
void info_options();
// The banner and the countdown, over every view; also takes the alerts' news each frame.
void bar();

// The join that is counting down, if any.
struct Countdown {
    std::uint64_t id = 0;
    std::string name;
    Clock::time_point ends{};
};
std::optional<Countdown>& countdown();
// Starts the countdown for the record (the join is used up: it clears itself).
void start_countdown(Server& server, Clock::time_point now);
// Drops the banners and the countdown: for tests that start from a fresh window.
void forget();

}  // namespace watch_ui
