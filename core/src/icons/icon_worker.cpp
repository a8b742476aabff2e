/*
 * Decodes icons on one background thread, so that the threads posting them do not wait for the
 * codecs. post queues a request, run decodes it with the mutex released, stores the result and
 * wakes the UI, and takeResults hands over what has gathered. The mutex guards the queue, the
 * results, the decode count and both flags.
 */
#include "carvell/core/icon_worker.hpp"

#include <algorithm>

#include "carvell/core/logger.hpp"
#include "carvell/core/ui_wake.hpp"

namespace icons {

// The thread may enter run at once, so the members run uses must be constructed before m_thread.
IconWorker::IconWorker() : m_thread(&IconWorker::run, this) {}

IconWorker::~IconWorker() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so run cannot miss it between testing its condition and going to
        // sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void IconWorker::post(DecodeRequest request) {
    {
        std::lock_guard lock(m_mutex);
        // A newer request replaces the one still queued for the same server; one already being
        // decoded runs on.
        std::erase_if(m_queue, [&](const DecodeRequest& queued) { return queued.server_id == request.server_id; });
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_one();
}

std::vector<DecodeResult> IconWorker::takeResults() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_results, {});
}

bool IconWorker::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: the request being decoded has already left it.
    return m_idle.wait_for(lock, limit, [this] { return m_queue.empty() && !m_busy; });
}

std::uint64_t IconWorker::decodeCount() const {
    std::lock_guard lock(m_mutex);
    return m_decodes;
}

void IconWorker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // Tested before the queue is read, so requests still waiting at shutdown are dropped.
        if (m_stop) return;
        DecodeRequest request = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();

        DecodeResult result{request.server_id, request.generation, decode_icon(request.bytes.data(), request.bytes.size())};
        // Logged here, on this thread: a console write may block, and no lock is held.
        if (!result.icon.ok()) logger::warn("icon of {} not shown: {}", request.label, result.icon.error);
        else if (!result.icon.warning.empty())
            logger::warn("icon of {} shown, though its decoder warned: {}", request.label, result.icon.warning);

        lock.lock();
        ++m_decodes;
        std::erase_if(m_results, [&](const DecodeResult& old) { return old.server_id == result.server_id; });
        m_results.push_back(std::move(result));
        m_busy = false;
        if (m_queue.empty()) m_idle.notify_all();
        // The result is stored before the wake-up, and the lock is released so that the woken
        // thread can take it.
        lock.unlock();
        ui_wake::post(ui_wake::kPictures);
        lock.lock();
    }
}

IconWorker& icon_worker() {
    static IconWorker worker;
    return worker;
}

}  // namespace icons
