#pragma once
// A server's history as the window draws it: the last hour sample by sample, and the last
// 14 days in 5-minute buckets. The recorder keeps it in a database beside the list, on a
// thread of its own; the window only ever reads the last published copy, which never waits
// on the database. Servers are named by record id here; the database's own key stays at
// the database's edge.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace history {

constexpr std::int64_t kHourMs = 60LL * 60 * 1000;
constexpr std::int64_t kBucketMs = 5LL * 60 * 1000;
constexpr std::int64_t kDaysMs = 14LL * 24 * kHourMs;

// One listing's outcome. Times are milliseconds since the Unix epoch.
struct Sample {
    std::int64_t at_ms = 0;
    bool online = false;
    int players = 0;
    int limit = 0;
    int rtt_ms = -1;  // -1: no round trip
};

// Five minutes of samples. A span with no samples has no bucket: the launcher was not
// running, which the charts draw as a gap, not as offline.
struct Bucket {
    std::int64_t start_ms = 0;
    int samples = 0;
    float online_share = 0;  // 0..1 of the samples
    int min_ping = -1, mean_ping = -1, max_ping = -1;  // -1: no round trip in the bucket
    int max_players = 0;
    int limit = 0;  // the largest limit seen in the bucket
};

struct Series {
    std::vector<Sample> hour;   // oldest first, the last hour
    std::vector<Bucket> days;   // oldest first, the last 14 days
    std::int64_t made_at_ms = 0;
};

// The recorder publishes a server's series; the window reads it. Both are cheap and never
// wait on the database: a publish swaps a pointer under a small lock.
void publish(std::uint64_t record_id, std::shared_ptr<const Series> series);
std::shared_ptr<const Series> latest(std::uint64_t record_id);
void forget_published(std::uint64_t record_id);

// The window asks for a server's series to be (re)published, for example when it is
// selected. The recorder installs the handler; without one a request does nothing.
void set_request_handler(std::function<void(std::uint64_t record_id)> handler);
void request(std::uint64_t record_id);

// ---- the recorder ----

// The database's name for a server: "host:port" as the file holds it, with a host name in
// lower case and the port as a plain number, so an address typed two ways is one server.
std::string server_key(std::string_view ip, std::string_view port);

struct RecorderOptions {
    std::filesystem::path file;                 // the database, beside the list
    std::function<std::int64_t()> now_ms;       // empty: the system clock
    std::chrono::milliseconds batch_interval{3000};  // at most this long between writes
    std::size_t batch_samples = 512;            // or a write as soon as this many wait
    std::size_t queue_limit = 16384;            // past it the oldest waiting sample is dropped
};

// Starts the recorder's thread, which opens the database (or runs without one and says
// why in notice()). `known` names the records at start, so their last hour is shown at
// once. Only the launcher holding the folder's lock calls it.
void start(RecorderOptions options, std::vector<std::pair<std::uint64_t, std::string>> known);
// Writes what waits and stops the thread, waiting at most `limit` for the last write;
// returns false when the thread was left to finish on its own.
bool stop(std::chrono::milliseconds limit);
bool running();

// One listing's outcome for the record, whose server is at `key` (server_key). Never
// waits on the database: the sample joins a bounded queue. A record whose key changed
// had its address edited: its history moves with it.
void record(std::uint64_t record_id, std::string key, const Sample& sample);
// The record is now at `key`; its history (if any) moves there.
void set_key(std::uint64_t record_id, std::string key);
// The record was deleted: its history goes too.
void forget(std::uint64_t record_id);
// Blocks until everything queued before it is written (tests, benchmarks; never the UI).
void flush();

// What the window can tell the player about the history file; empty when all is well.
std::string notice();

struct Stats {
    std::uint64_t queued = 0;
    std::uint64_t dropped = 0;    // samples dropped because the writes fell behind
    std::uint64_t written = 0;    // samples written to the database
    std::uint64_t batches = 0;    // transactions
    std::uint64_t publishes = 0;
    std::int64_t max_enqueue_ns = 0;
    double recorder_cpu_s = 0;    // CPU time of the recorder's thread (0 where unknown)
};
Stats stats();

// The thread that must never write to the database (the window's). A write on it calls
// the hook (tests make it fail; the launcher logs it).
void mark_ui_thread();
void set_ui_write_hook(std::function<void()> hook);

}  // namespace history
