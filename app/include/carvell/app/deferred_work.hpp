#pragma once
// Work a frame asks for that can block (starting the game, sealing a password): ui() runs
// it after the frame is drawn, once g_servers_mutex is released, so the poller never waits
// behind it. UI thread only.
#include <functional>

namespace panel {

void defer_until_unlocked(std::function<void()> work);

// Runs what was deferred, in order. Work deferred meanwhile waits for the next call.
void run_deferred_work();

}  // namespace panel
