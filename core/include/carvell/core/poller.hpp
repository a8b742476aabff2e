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

#include "carvell/core/state.hpp"

struct kiv_listing;

struct PollTiming {
    std::chrono::milliseconds cadence{4000};     // per record, from the start of its pass
    std::chrono::milliseconds step{100};         // longest wait on the sockets between two looks
    std::chrono::milliseconds pass{50};          // before looking again at records left due for want of room
    std::chrono::milliseconds time_limit{3000};  // one exchange at most, its name lookup included
    std::size_t max_in_flight = 256;             // exchanges at once (fewer when descriptors are scarce)
};

// What the poller does that a test may replace. Empty members take the real thing. A
// reason either gives is cleaned like server text before a record shows it.
struct PollHooks {
    // Blocking name lookup to a dotted-decimal IPv4 address; runs on a resolver thread.
    // False with a reason when the name does not resolve.
    std::function<bool(const std::string& name, std::string& address, std::string& reason)> resolve;
    // Starts an exchange with address:port (no lookup); null with a reason when it cannot.
    // host is the name the player gave (for the TLS name check).
    std::function<kiv_listing*(const std::string& host, const std::string& address, const std::string& port,
                               std::string& reason)>
        open;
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

// Makes a resting poller look at its records now, rather than when the next is due: call it
// after adding a record, and after setting the exit flag.
void wake_poller();

// Polls the records of servers until exit is set. Records are followed by their id. Every
// due exchange runs at once in one loop that waits on their sockets; name lookups run on a
// few resolver threads, so neither a silent server nor a hanging lookup delays another.
void poll_servers(std::vector<Server>& servers, std::recursive_mutex& mutex, const std::atomic<bool>& exit,
                  const PollTiming& timing, const PollHooks& hooks = {});

// How many exchanges may be in flight with this many descriptors allowed to the process:
// wanted, but leaving room for the rest of the program.
std::size_t in_flight_limit(std::size_t wanted, std::size_t descriptor_limit);

// The thread entry: polls g_servers until g_exit.
void request_kiv_lists();

// Runs a thread body that is told to stop through a flag. The poller itself never blocks
// for long (lookups run on their own threads, which are abandoned at exit), but a stop
// still waits only a bounded time: a thread still busy after that is detached, and the
// caller must then end the process without running the destructors of anything the
// thread may still touch.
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
