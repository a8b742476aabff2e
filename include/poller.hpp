#pragma once
// The listing poller: a background thread that runs one listing exchange per server
// record at most every few seconds and stores the result in the record.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state.hpp"

struct kiv_listing;

struct PollTiming {
    std::chrono::milliseconds cadence{4000};     // per record, from the start of its pass
    std::chrono::milliseconds step{100};         // between two client steps
    std::chrono::milliseconds pass{50};          // between two passes
    std::chrono::milliseconds time_limit{3000};  // one exchange at most
};

// Shown as a record's reason when its exchange ran past the time limit.
inline constexpr const char* kTimedOutReason = "timed out";
// Shown when a listing could not even be started (name lookup or connect refused at once).
inline constexpr const char* kNotStartedReason = "could not start the connection";

// Server text as a record keeps it: at most `limit` bytes, and every byte that is not part
// of well-formed UTF-8 replaced by '?', so a hostile server cannot feed the UI broken text.
std::string server_text(const char* text, std::size_t limit);

// What a finished listing leaves in its record, copied out of the listing (whose buffer
// dies with it) before the record's lock is taken.
struct ListingCopy {
    std::string players, max_players, version, netver, desc, news;
    std::unique_ptr<char[]> icon;
    std::size_t icon_bytes = 0;
};
ListingCopy copy_listing(const kiv_listing& listing);
// Moves a copy into the record and marks it Online. Only moves: cheap under the lock.
void store_listing(ListingCopy&& copy, Server& server);
// Both of the above at once.
void copy_listing_into_server(const kiv_listing& listing, Server& server);

// Polls the records of servers until exit is set. Records are followed by their id.
void poll_servers(std::vector<Server>& servers, std::recursive_mutex& mutex, const std::atomic<bool>& exit,
                  const PollTiming& timing);

// The thread entry: polls g_servers until g_exit.
void request_kiv_lists();

// Runs a thread body that is told to stop through a flag. A name lookup inside the listing
// client cannot be interrupted, so a stop waits only a bounded time: a thread still stuck
// after that is detached, and the caller must then end the process without running the
// destructors of anything the thread may still touch.
class PollerThread {
public:
    explicit PollerThread(std::function<void()> body);
    ~PollerThread();
    PollerThread(const PollerThread&) = delete;
    PollerThread& operator=(const PollerThread&) = delete;

    // True when the body returned within limit (the thread is joined); false when it was detached.
    bool finishWithin(std::chrono::milliseconds limit);

private:
    std::future<void> m_done;
    std::thread m_thread;
};
