#pragma once
// The arithmetic of a server's history, apart from the database so it can be checked by
// itself: which 5-minute bucket a sample falls in, what a bucket sums up, and what is old
// enough to be pruned.
#include <cstdint>
#include <deque>
#include <vector>

#include "carvell/core/history.hpp"

namespace history::math {

// Limits on what a server reports, so a hostile listing cannot overflow a sum.
constexpr int kMaxPlayers = 1000000;
constexpr int kMaxRttMs = 600000;

// The start of the 5-minute bucket holding `at_ms` (floored, also before 1970).
std::int64_t bucket_start(std::int64_t at_ms);
// The sample with its numbers within the limits above.
Sample clamped(const Sample& sample);

// A bucket being summed up; the database keeps the same sums.
struct BucketSum {
    std::int64_t start_ms = 0;
    int samples = 0;
    int online = 0;
    int ping_count = 0;
    std::int64_t ping_sum = 0;
    int min_ping = -1, max_ping = -1;
    int max_players = 0;
    int limit = 0;

    void add(const Sample& sample);
    Bucket bucket() const;
};

// Samples (any order) summed into buckets, oldest first.
std::vector<Bucket> summarise(const std::vector<Sample>& samples);

// What is older than these is pruned: samples past the last hour, buckets that started
// before the 14 days' first bucket.
struct Cutoffs {
    std::int64_t samples_before = 0;
    std::int64_t buckets_before = 0;
};
Cutoffs cutoffs(std::int64_t now_ms);

// Drops the samples older than the last hour from the front of a time-ordered hour.
void trim_hour(std::deque<Sample>& hour, std::int64_t now_ms);

}  // namespace history::math
