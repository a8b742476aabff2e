#pragma once
// A server's history as the window draws it: the last hour sample by sample, and the last
// 14 days in 5-minute buckets. The recorder keeps it in a database beside the list, on a
// thread of its own; the window only ever reads the last published copy, which never waits
// on the database. Servers are named by record id here; the database's own key stays at
// the database's edge.
#include <cstdint>
#include <functional>
#include <memory>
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

}  // namespace history
