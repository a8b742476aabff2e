#pragma once
// What the window shows of a server's history, worked out without drawing: the uptime
// share, the median ping and the busiest hour as numbers and words, and the charts as
// points in a unit square, broken where the launcher was not running.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carvell/core/history.hpp"

namespace history {

enum class Range { Hour, Days };
enum class Measure { Players, Ping };

// The poller lists each server every 4 s. A longer silence than this between two samples
// means the launcher was not listing it: a gap, not an offline span.
constexpr std::int64_t kListingMs = 4000;
constexpr std::int64_t kSampleGapMs = 2 * kListingMs + kListingMs / 2;

// The span a range covers, ending at the series' making time.
std::int64_t range_ms(Range range);
std::int64_t range_end_ms(const Series& series);

// Online share (0..1) over the range's known time; nothing without a sample.
std::optional<float> uptime_share(const Series& series, Range range);
// Median round trip in ms over the range (buckets: their mean pings); nothing without one.
std::optional<int> median_ping(const Series& series, Range range);
// The local hour of the day (0..23) whose buckets held the most players on average;
// nothing when no bucket had a player. `utc_offset_ms`: how far local time is ahead of UTC.
std::optional<int> busiest_hour(const std::vector<Bucket>& days, std::int64_t utc_offset_ms);

// "Online 97% of the last 14 days", "Online 100% of the last hour".
std::string uptime_text(float share, Range range);
// "Median ping 42 ms".
std::string median_ping_text(int ping_ms);
// "Busiest hour: 20:00 to 21:00".
std::string busiest_hour_text(int hour);
// Shown instead of the charts while a server has no history.
inline constexpr const char* kNoHistoryText = "No history yet: it builds up while the launcher is open.";

struct PlotPoint {
    float x = 0;  // 0 the range's start, 1 its end
    float y = 0;  // 0 the bottom, 1 the chart's top (y_max)
};
struct Span {
    float x0 = 0, x1 = 0;
};
// A chart: lines that break at gaps (and, for ping, where no round trip was measured),
// the spans the server was offline, and the top value the points are scaled to.
struct Plot {
    std::vector<std::vector<PlotPoint>> lines;
    std::vector<Span> offline;
    float y_max = 1;   // players: the largest limit or count; ping: the largest round trip
    float limit_y = -1;  // players: the largest limit, 0..1; -1 none
    bool empty() const { return lines.empty() && offline.empty(); }
};
Plot plot(const Series& series, Range range, Measure measure);

}  // namespace history
