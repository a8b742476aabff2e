#pragma once
// The icon decoder thread: the UI thread hands it copies of icon bytes, keyed by record
// id and icon generation, and later collects decoded pixels to upload. It never touches
// the server records or g_servers_mutex, so no decode ever runs under that lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "carvell/core/icon_decoder.hpp"

namespace icons {

struct DecodeRequest {
    std::uint64_t server_id = 0;
    std::uint64_t generation = 0;
    std::vector<unsigned char> bytes;
    std::string label;  // names the server in the log line of a refused icon
};

struct DecodeResult {
    std::uint64_t server_id = 0;
    std::uint64_t generation = 0;
    DecodedIcon icon;
};

class IconWorker {
public:
    IconWorker();
    ~IconWorker();
    IconWorker(const IconWorker&) = delete;
    IconWorker& operator=(const IconWorker&) = delete;

    // Queues a decode; a request still waiting for the same record is replaced (it is stale).
    void post(DecodeRequest request);
    // Finished decodes since the last call, oldest first.
    std::vector<DecodeResult> takeResults();
    // Blocks until the queue is empty and no decode runs, or the time is up (tests and
    // benchmarks); true when idle.
    bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::uint64_t decodeCount() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<DecodeRequest> m_queue;
    std::vector<DecodeResult> m_results;
    std::uint64_t m_decodes = 0;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// The launcher's one worker, started on first use and joined when the program ends.
IconWorker& icon_worker();

}  // namespace icons
