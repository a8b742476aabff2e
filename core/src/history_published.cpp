// The published copies of each server's history, read by the window and replaced by the
// recorder. Only pointers change hands under the lock.
#include "carvell/core/history.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace history {
namespace {

std::mutex g_published_mutex;
std::unordered_map<std::uint64_t, std::shared_ptr<const Series>> g_published;
std::function<void(std::uint64_t)> g_request_handler;

}  // namespace

void publish(std::uint64_t record_id, std::shared_ptr<const Series> series) {
    std::shared_ptr<const Series> old;
    std::lock_guard<std::mutex> lock(g_published_mutex);
    auto& slot = g_published[record_id];
    old = std::exchange(slot, std::move(series));  // the old copy is freed after the unlock
}

std::shared_ptr<const Series> latest(std::uint64_t record_id) {
    std::lock_guard<std::mutex> lock(g_published_mutex);
    auto it = g_published.find(record_id);
    return it == g_published.end() ? nullptr : it->second;
}

void forget_published(std::uint64_t record_id) {
    std::shared_ptr<const Series> old;
    std::lock_guard<std::mutex> lock(g_published_mutex);
    auto it = g_published.find(record_id);
    if (it == g_published.end()) return;
    old = std::move(it->second);
    g_published.erase(it);
}

void set_request_handler(std::function<void(std::uint64_t)> handler) {
    std::lock_guard<std::mutex> lock(g_published_mutex);
    g_request_handler = std::move(handler);
}

void request(std::uint64_t record_id) {
    std::function<void(std::uint64_t)> handler;
    {
        std::lock_guard<std::mutex> lock(g_published_mutex);
        handler = g_request_handler;
    }
    if (handler) handler(record_id);
}

}  // namespace history
