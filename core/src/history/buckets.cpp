/*
 * Sorts server samples into fixed time buckets and works out which of them are too old to keep.
 * Each sample is clamped before it joins the sum its floored time selects, and each sum then
 * yields one finished bucket. A negative ping means none was measured and stays out of the ping
 * figures. Nothing here keeps state between calls.
 */
#include "history/buckets.hpp"

#include <algorithm>
#include <map>

namespace history::math {

std::int64_t bucket_start(std::int64_t at_ms) {
    // With 300000 ms buckets, -1 divides to 0, which lies after the sample, and is moved back to
    // -300000.
    std::int64_t start = at_ms / kBucketMs * kBucketMs;
    if (start > at_ms) start -= kBucketMs;  // division truncates toward zero
    return start;
}

Sample clamped(const Sample& sample) {
    Sample out = sample;
    out.players = std::clamp(sample.players, 0, kMaxPlayers);
    out.limit = std::clamp(sample.limit, 0, kMaxPlayers);
    out.rtt_ms = sample.rtt_ms < 0 ? -1 : std::min(sample.rtt_ms, kMaxRttMs);
    return out;
}

void BucketSum::add(const Sample& raw) {
    const Sample sample = clamped(raw);
    ++samples;
    if (sample.online) ++online;
    if (sample.rtt_ms >= 0) {
        ++ping_count;
        ping_sum += sample.rtt_ms;
        min_ping = min_ping < 0 ? sample.rtt_ms : std::min(min_ping, sample.rtt_ms);
        max_ping = std::max(max_ping, sample.rtt_ms);
    }
    max_players = std::max(max_players, sample.players);
    limit = std::max(limit, sample.limit);
}

Bucket BucketSum::bucket() const {
    Bucket out;
    out.start_ms = start_ms;
    out.samples = samples;
    out.online_share = samples > 0 ? static_cast<float>(online) / static_cast<float>(samples) : 0.0f;
    out.min_ping = min_ping;
    out.max_ping = max_ping;
    // Adding half the count rounds to nearest: a sum of 7 over 2 pings gives (7 + 1) / 2 = 4.
    out.mean_ping = ping_count > 0 ? static_cast<int>((ping_sum + ping_count / 2) / ping_count) : -1;
    out.max_players = max_players;
    out.limit = limit;
    return out;
}

std::vector<Bucket> summarise(const std::vector<Sample>& samples) {
    std::map<std::int64_t, BucketSum> sums;
    for (const Sample& sample : samples) {
        BucketSum& sum = sums[bucket_start(sample.at_ms)];
        sum.start_ms = bucket_start(sample.at_ms);
        sum.add(sample);
    }
    std::vector<Bucket> out;
    out.reserve(sums.size());
    for (const auto& [start, sum] : sums) out.push_back(sum.bucket());
    return out;
}

Cutoffs cutoffs(std::int64_t now_ms) {
    // The added bucket leaves room for the running one: with it, kDaysMs / kBucketMs starts are
    // kept.
    return Cutoffs{now_ms - kHourMs, bucket_start(now_ms) - kDaysMs + kBucketMs};
}

void trim_hour(std::deque<Sample>& hour, std::int64_t now_ms) {
    const std::int64_t before = cutoffs(now_ms).samples_before;
    while (!hour.empty() && hour.front().at_ms < before) hour.pop_front();
}

}  // namespace history::math
