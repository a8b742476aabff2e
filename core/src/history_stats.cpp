// The history's numbers and chart points. A series comes from our own recorder, but its
// values came from servers: every count and round trip is bounded before it is used.
#include "carvell/core/history_stats.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace history {
namespace {

// Turns a Series into uptime, median ping, busiest hour, their texts and the points of a chart.
// For a range, window_of() fixes a span ending at range_end_ms(), and samples or buckets outside
// it are skipped. Values pass through the bounding helpers first, where an empty optional means
// there is nothing to show, as opposed to zero. For a chart, plot_hour() or plot_days() gathers
// lines and offline bands in window coordinates, and scale() must run last because it needs the
// largest value. Nothing is kept between calls.
constexpr int kMaxCount = 100000;
constexpr int kMaxPingMs = 60000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

int bounded_count(int value) { return std::clamp(value, 0, kMaxCount); }
// A negative value means no measurement, so it is dropped rather than raised to 0, which would
// pass for a perfect ping. 75000 becomes 60000.
std::optional<int> bounded_ping(int rtt_ms) {
    if (rtt_ms < 0) return std::nullopt;
    return std::min(rtt_ms, kMaxPingMs);
}

// Both ends belong to the window. x() maps start to 0 and end to 1, and clamps because a bucket
// may stick out over either edge.
struct Window {
    std::int64_t start = 0, end = 0;
    bool holds(std::int64_t at) const { return at >= start && at <= end; }
    float x(std::int64_t at) const {
        const double span = static_cast<double>(end - start);
        return std::clamp(static_cast<float>(static_cast<double>(at - start) / span), 0.0f, 1.0f);
    }
};

Window window_of(const Series& series, Range range) {
    const std::int64_t end = range_end_ms(series);
    return {end - range_ms(range), end};
}

bool bucket_shown(const Window& window, const Bucket& bucket) {
    // A bucket counts if any part of it overlaps the window, so one that began before the start is
    // still shown. One that ends exactly at the start is not.
    return bucket.samples > 0 && bucket.start_ms + kBucketMs > window.start && bucket.start_ms <= window.end;
}

float bucket_share(const Bucket& bucket) { return std::clamp(bucket.online_share, 0.0f, 1.0f); }

// The value a sample or bucket puts on the chart; nothing breaks the line there.
std::optional<int> sample_value(const Sample& sample, Measure measure) {
    // Offline counts as 0 players, so the line drops to the floor and stays connected, while the
    // ping line breaks there.
    if (measure == Measure::Players) return sample.online ? bounded_count(sample.players) : 0;
    if (!sample.online) return std::nullopt;
    return bounded_ping(sample.rtt_ms);
}
std::optional<int> bucket_value(const Bucket& bucket, Measure measure) {
    // Uses the bucket's peak, not a mean. A bucket that was never online shows 0 whatever peak it
    // holds.
    if (measure == Measure::Players) return bucket_share(bucket) > 0 ? bounded_count(bucket.max_players) : 0;
    return bounded_ping(bucket.mean_ping);
}

// Builds the lines point by point: a new line after a gap or a missing value.
class LineBuilder {
public:
    explicit LineBuilder(Plot& plot) : plot_(plot) {}
    // A line is created only when a value arrives, so no line is ever empty, however many gaps or
    // missing values come in a row.
    void add(float x, std::optional<int> value) {
        if (!value) {
            open_ = false;
            return;
        }
        if (!open_) plot_.lines.emplace_back();
        open_ = true;
        plot_.lines.back().push_back({x, static_cast<float>(*value)});
    }
    void gap() { open_ = false; }

private:
    Plot& plot_;
    bool open_ = false;
};

// Joins bands that touch or overlap: 0.2 to 0.3 followed by 0.3 to 0.4 becomes 0.2 to 0.4. Only
// the last band is compared, so calls should come in time order.
void add_offline(Plot& plot, float x0, float x1) {
    if (!plot.offline.empty() && plot.offline.back().x1 >= x0) {
        plot.offline.back().x1 = std::max(plot.offline.back().x1, x1);
        return;
    }
    plot.offline.push_back({x0, x1});
}

// Values to 0..1 of the chart's height, under the largest value or limit.
void scale(Plot& plot, Measure measure, int largest_limit) {
    // Starting at 1 avoids a division by zero when all values are 0 or there are no lines.
    float top = 1;
    for (const auto& line : plot.lines)
        for (const PlotPoint& point : line) top = std::max(top, point.y);
    if (measure == Measure::Players) top = std::max(top, static_cast<float>(largest_limit));
    plot.y_max = top;
    for (auto& line : plot.lines)
        for (PlotPoint& point : line) point.y /= top;
    // 12 players under a limit of 48 give y 0.25 and limit_y 1; 60 players over the same limit
    // give y 1 and limit_y 0.8. -1 means there is no limit to draw.
    plot.limit_y = measure == Measure::Players && largest_limit > 0 ? static_cast<float>(largest_limit) / top : -1;
}

void plot_hour(const Series& series, Measure measure, Plot& plot) {
    const Window window = window_of(series, Range::Hour);
    LineBuilder lines(plot);
    int largest_limit = 0;
    const Sample* previous = nullptr;
    for (std::size_t i = 0; i < series.hour.size(); ++i) {
        const Sample& sample = series.hour[i];
        if (!window.holds(sample.at_ms)) continue;
        // A clock that went backwards breaks the line as well, since joining the points would draw
        // it back to the left.
        if (previous && (sample.at_ms < previous->at_ms || sample.at_ms - previous->at_ms > kSampleGapMs)) lines.gap();
        previous = &sample;
        lines.add(window.x(sample.at_ms), sample_value(sample, measure));
        if (sample.online) largest_limit = std::max(largest_limit, bounded_count(sample.limit));
        if (sample.online) continue;
        // Offline until the next listing, or one listing's time before a gap.
        std::int64_t until = sample.at_ms + kListingMs;
        if (i + 1 < series.hour.size()) {
            // The next sample ends the offline band only if it is later and near enough to belong
            // to the same run.
            const std::int64_t next = series.hour[i + 1].at_ms;
            if (next > sample.at_ms && next - sample.at_ms <= kSampleGapMs) until = next;
        }
        add_offline(plot, window.x(sample.at_ms), window.x(std::min(until, window.end)));
    }
    scale(plot, measure, largest_limit);
}

// Same path as plot_hour(), but each entry covers a stretch of time and not a moment.
void plot_days(const Series& series, Measure measure, Plot& plot) {
    const Window window = window_of(series, Range::Days);
    LineBuilder lines(plot);
    int largest_limit = 0;
    const Bucket* previous = nullptr;
    for (const Bucket& bucket : series.days) {
        if (!bucket_shown(window, bucket)) continue;
        // A missing bucket is five minutes the launcher was not running.
        if (previous && (bucket.start_ms <= previous->start_ms || bucket.start_ms - previous->start_ms > kBucketMs))
            lines.gap();
        previous = &bucket;
        // The point sits in the middle of the bucket, while an offline band covers its full width.
        lines.add(window.x(bucket.start_ms + kBucketMs / 2), bucket_value(bucket, measure));
        if (bucket_share(bucket) > 0) largest_limit = std::max(largest_limit, bounded_count(bucket.limit));
        // Offline here means online for less than half of the samples; exactly half draws no band.
        if (bucket_share(bucket) < 0.5f) add_offline(plot, window.x(bucket.start_ms), window.x(bucket.start_ms + kBucketMs));
    }
    scale(plot, measure, largest_limit);
}

// Takes its own copy to sort. The list must not be empty, or middle - 1 would wrap around. With an
// even count the two middle values are averaged and a half is rounded up: 40 and 45 give 86 / 2 =
// 43.
int median_of(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle] + 1) / 2;
}

}  // namespace

std::int64_t range_ms(Range range) { return range == Range::Hour ? kHourMs : kDaysMs; }

// Prefers the time the series was made, so silence since the last sample shows as empty space on
// the right. Without it, the end is the later of the last sample and the end of the last bucket,
// taking both lists to be in time order; an empty series gives 0.
std::int64_t range_end_ms(const Series& series) {
    if (series.made_at_ms > 0) return series.made_at_ms;
    std::int64_t end = 0;
    if (!series.hour.empty()) end = series.hour.back().at_ms;
    if (!series.days.empty()) end = std::max(end, series.days.back().start_ms + kBucketMs);
    return end;
}

std::optional<float> uptime_share(const Series& series, Range range) {
    const Window window = window_of(series, range);
    double online = 0, total = 0;
    if (range == Range::Hour) {
        for (const Sample& sample : series.hour) {
            if (!window.holds(sample.at_ms)) continue;
            total += 1;
            online += sample.online ? 1 : 0;
        }
    } else {
        for (const Bucket& bucket : series.days) {
            if (!bucket_shown(window, bucket)) continue;
            total += bucket.samples;
            // Weighted by samples, so a thinly filled bucket counts for less: 10 samples at 0.5
            // and 30 at 1.0 give 35 / 40 = 0.875.
            online += static_cast<double>(bucket_share(bucket)) * bucket.samples;
        }
    }
    // No data is not the same as 0% uptime, so the caller gets no value.
    if (total <= 0) return std::nullopt;
    return static_cast<float>(online / total);
}

// For the days this is the median of the bucket means, each bucket weighing the same however many
// samples it holds.
std::optional<int> median_ping(const Series& series, Range range) {
    const Window window = window_of(series, range);
    std::vector<int> pings;
    if (range == Range::Hour) {
        for (const Sample& sample : series.hour)
            if (window.holds(sample.at_ms) && sample.online)
                if (auto ping = bounded_ping(sample.rtt_ms)) pings.push_back(*ping);
    } else {
        for (const Bucket& bucket : series.days)
            if (bucket_shown(window, bucket))
                if (auto ping = bounded_ping(bucket.mean_ping)) pings.push_back(*ping);
    }
    if (pings.empty()) return std::nullopt;
    return median_of(std::move(pings));
}

// Averages the bucket peaks per local hour over the whole list, with no window applied.
std::optional<int> busiest_hour(const std::vector<Bucket>& days, std::int64_t utc_offset_ms) {
    std::array<double, 24> players{};
    std::array<int, 24> buckets{};
    for (const Bucket& bucket : days) {
        if (bucket.samples <= 0) continue;
        const std::int64_t local = bucket.start_ms + utc_offset_ms;
        // The remainder of a negative number is negative in C++, so a day is added and the
        // remainder taken again: one hour before zero becomes hour 23. A bucket at 23:30 UTC with
        // an offset of one hour falls into hour 0.
        const auto hour = static_cast<std::size_t>(((local % kDayMs + kDayMs) % kDayMs) / kHourMs);
        players[hour] += bounded_count(bucket.max_players);
        buckets[hour] += 1;
    }
    std::optional<int> busiest;
    double most = 0;
    for (std::size_t hour = 0; hour < 24; ++hour) {
        if (buckets[hour] == 0) continue;
        const double mean = players[hour] / buckets[hour];
        // Strictly greater, so the earliest hour wins a tie, and if no hour had players there is
        // no busiest hour.
        if (mean > most) {
            most = mean;
            busiest = static_cast<int>(hour);
        }
    }
    return busiest;
}

std::string uptime_text(float share, Range range) {
    share = std::clamp(share, 0.0f, 1.0f);
    // 100% only when it never went offline, and 0% only when it never came up.
    int percent = static_cast<int>(share * 100 + 0.5f);
    // 0.998 rounds to 100 and is held at 99; 0.002 rounds to 0 and is raised to 1.
    if (share < 1) percent = std::min(percent, 99);
    if (share > 0) percent = std::max(percent, 1);
    return "Online " + std::to_string(percent) + "% of the last " + (range == Range::Hour ? "hour" : "14 days");
}

std::string median_ping_text(int ping_ms) { return "Median ping " + std::to_string(ping_ms) + " ms"; }

std::string busiest_hour_text(int hour) {
    hour = std::clamp(hour, 0, 23);
    char text[48];
    // The remainder wraps the last hour: 23 gives "23:00 to 00:00".
    std::snprintf(text, sizeof text, "Busiest hour: %02d:00 to %02d:00", hour, (hour + 1) % 24);
    return text;
}

Plot plot(const Series& series, Range range, Measure measure) {
    Plot result;
    if (range == Range::Hour)
        plot_hour(series, measure, result);
    else
        plot_days(series, measure, result);
    return result;
}

}  // namespace history
