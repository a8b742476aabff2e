#include "carvell/core/ui_wake.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace ui_wake {

namespace {
std::atomic<unsigned> g_pending{0};
std::atomic<long long> g_first_posted_ns{0};

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Guards the waker against being cleared (and the window system ended) mid-call.
std::mutex g_waker_mutex;
void (*g_waker)() = nullptr;
}  // namespace

void set_waker(void (*wake)()) {
    std::lock_guard lock(g_waker_mutex);
    g_waker = wake;
}

void post(unsigned reasons) {
    // A wake is already on its way when reasons were pending: the window takes them all.
    const long long now = steady_ns();
    if (g_pending.fetch_or(reasons) != 0) return;
    g_first_posted_ns.store(now);
    std::lock_guard lock(g_waker_mutex);
    if (g_waker != nullptr) g_waker();
}

Wakes take() {
    Wakes wakes;
    wakes.reasons = g_pending.exchange(0);
    if (wakes.reasons != 0) wakes.first_posted_ns = g_first_posted_ns.load();
    return wakes;
}

}  // namespace ui_wake
