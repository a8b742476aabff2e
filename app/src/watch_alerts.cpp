/*
 * Turns watch events into desktop notifications and news for the window. post() files joins
 * directly for the window and queues notifications; one worker thread sends them, then sets
 * attention and wakes the UI, and take() hands over what has gathered. One mutex guards the queue,
 * the window's share and the stop flag, but is released during a send, so a slow one does not hold
 * up post() or take().
 */
#include "carvell/app/watch_alerts.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "carvell/core/logger.hpp"
#include "carvell/core/ui_wake.hpp"

namespace watch_alerts {

namespace {

// Events waiting for a worker that sends them; at most this many (a flood is dropped).
constexpr std::size_t kMaxQueued = 64;
constexpr std::size_t kMaxBanners = 8;

// Left to the process on purpose: a worker stuck in a send may outlive stop().
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<watch::Event> queue;
    ForWindow window;
    bool stopping = false;
    Sender send;
};

Shared& shared() {
    static Shared* state = new Shared;
    return *state;
}

std::thread g_worker;
std::future<void> g_worker_done;

std::string where(const watch::Event& event) { return event.ip + ":" + event.port; }

void announce(Shared& s, const watch::Event& event) {
    const desktop_notify::Message message = message_for(event);
    logger::info("{} ({}): {}", event.name, where(event), message.body);
    // An empty sender counts as a failed send, so the message still reaches the window as a
    // banner.
    const desktop_notify::Outcome outcome = s.send ? s.send(message) : desktop_notify::Outcome{false, "no sender"};
    if (!outcome.shown) logger::warn("No desktop notification for {} ({}): {}", event.name, where(event), outcome.why);
    {
        std::lock_guard lock(s.mutex);
        s.window.attention = true;
        if (!outcome.shown && s.window.banners.size() < kMaxBanners)
            s.window.banners.push_back(message.title + ": " + message.body);
    }
    ui_wake::post(ui_wake::kRequest);
}

void work(Shared& s) {
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.ready.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
        // Tested before the queue is touched, so a stop wins over events still waiting.
        if (s.stopping) return;
        // Moved out before unlocking, because post() may change the deque during the send.
        watch::Event event = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        announce(s, event);
        lock.lock();
    }
}

}  // namespace

desktop_notify::Message message_for(const watch::Event& event) {
    if (event.kind == watch::EventKind::CameOnline) return {event.name + " is online", "The server is up again."};
    return {"A slot is free on " + event.name, "The full server has room for you now."};
}

void start(Sender send) {
    Shared& s = shared();
    {
        std::lock_guard lock(s.mutex);
        s.send = std::move(send);
        s.stopping = false;
    }
    std::promise<void> done;
    // A thread's join has no time limit; this future gives stop() something it can wait on for a
    // bounded time.
    g_worker_done = done.get_future();
    // The previous worker must have been joined or detached by stop(): assigning over a joinable
    // std::thread ends the process.
    g_worker = std::thread([&s, done = std::move(done)]() mutable {
        work(s);
        done.set_value();
    });
    watch::set_sink([](const watch::Event& event) { post(event); });
}

void stop(std::chrono::milliseconds limit) {
    watch::set_sink({});
    Shared& s = shared();
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.queue.clear();
    }
    s.ready.notify_all();
    if (!g_worker.joinable()) return;
    if (g_worker_done.wait_for(limit) == std::future_status::ready)
        g_worker.join();
    else
        g_worker.detach();
}

void post(const watch::Event& event) {
    Shared& s = shared();
    {
        std::lock_guard lock(s.mutex);
        if (event.join) s.window.joins.push_back(event);
        // With 64 events waiting, one that asks for both keeps its join and loses only its
        // notification.
        if (event.notify && s.queue.size() < kMaxQueued) s.queue.push_back(event);
    }
    s.ready.notify_one();
    // Events that only notify wake the UI later, from announce(), once the send's outcome is
    // known.
    if (event.join) ui_wake::post(ui_wake::kRequest);
}

ForWindow take() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    // Leaves an empty share behind, so each join or banner is handed out once.
    return std::exchange(s.window, ForWindow{});
}

}  // namespace watch_alerts
