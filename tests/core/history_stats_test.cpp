// The history's numbers and chart lines, as tables. A series is written as a pattern, one
// character a listing (hour) or a bucket (days): 'U' up, 'D' down, '.' nothing recorded.
#include <gtest/gtest.h>

#include <string>

#include "carvell/core/history_stats.hpp"

using namespace history;

namespace {

constexpr std::int64_t kStart = 1'799'971'200'000LL;  // a Unix time in ms, at midnight UTC

// Up slots have 10 players of 32 and a ping of 30, 40 or 50 ms in turn.
Series hour_series(const std::string& pattern) {
    Series series;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '.') continue;
        Sample sample;
        sample.at_ms = kStart + static_cast<std::int64_t>(i) * kListingMs;
        sample.online = pattern[i] == 'U';
        sample.players = sample.online ? 10 : 0;
        sample.limit = 32;
        // The ping follows the position in the pattern, dots included: slot 4 has 40 ms. An
        // offline sample has -1, meaning no round trip.
        sample.rtt_ms = sample.online ? 30 + static_cast<int>(i % 3) * 10 : -1;
        series.hour.push_back(sample);
    }
    series.made_at_ms = kStart + static_cast<std::int64_t>(pattern.size()) * kListingMs;
    return series;
}

// The same patterns with one bucket a character, so that one table of cases can serve both ranges.
Series days_series(const std::string& pattern) {
    Series series;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '.') continue;
        Bucket bucket;
        bucket.start_ms = kStart + static_cast<std::int64_t>(i) * kBucketMs;
        // As many listings as fit in five minutes at one every 4 seconds.
        bucket.samples = 75;
        bucket.online_share = pattern[i] == 'U' ? 1.0f : 0.0f;
        bucket.max_players = pattern[i] == 'U' ? 20 : 0;
        bucket.limit = 32;
        // Minimum, mean and maximum are equal, so a pattern has the same ping values here as in
        // hour_series.
        bucket.min_ping = bucket.mean_ping = bucket.max_ping = pattern[i] == 'U' ? 30 + static_cast<int>(i % 3) * 10 : -1;
        series.days.push_back(bucket);
    }
    series.made_at_ms = kStart + static_cast<std::int64_t>(pattern.size()) * kBucketMs;
    return series;
}

Series series_for(Range range, const std::string& pattern) {
    return range == Range::Hour ? hour_series(pattern) : days_series(pattern);
}

struct PlotCase {
    const char* pattern;
    // Lines counts the unbroken pieces of each chart, and offline_spans the marked stretches,
    // which must be the same in both charts.
    std::size_t player_lines, ping_lines, offline_spans;
};

const PlotCase kPlotCases[] = {
    {"", 0, 0, 0},
    {"U", 1, 1, 0},
    {"DDDD", 1, 0, 1},                // offline is drawn (at zero players), not left out
    {"....UUUU", 1, 1, 0},            // gap at the start
    {"UUUU....", 1, 1, 0},            // gap at the end
    {"UU....UU", 2, 2, 0},            // gap in the middle
    {"UUDDUU", 1, 2, 1},              // offline in the middle: players go on, ping breaks
    {"UU....DD....UU", 3, 2, 1},      // up, away, down, away, back
    {".U.U.U.", 1, 1, 0},             // one lost listing or bucket is no gap ... (hour only, see below)
};

class PlotTable : public ::testing::TestWithParam<Range> {};

// A player line goes on through offline time at zero, while a ping line has nothing to draw there.
// "UUDDUU" therefore has one player line, two ping lines and one offline span.
TEST_P(PlotTable, LinesBreakAtGapsAndOfflineIsMarked) {
    const Range range = GetParam();
    for (const PlotCase& c : kPlotCases) {
        SCOPED_TRACE(c.pattern);
        const Series series = series_for(range, c.pattern);
        const Plot players = plot(series, range, Measure::Players);
        const Plot ping = plot(series, range, Measure::Ping);
        // Alternating dots are where the ranges differ: the hour bridges a single lost listing and
        // draws one line, while the days break at each missing bucket and draw three.
        const bool single_misses = std::string(c.pattern) == ".U.U.U.";
        // In the 14 days, every missing bucket is a gap.
        const std::size_t expected_players = single_misses && range == Range::Days ? 3 : c.player_lines;
        const std::size_t expected_ping = single_misses && range == Range::Days ? 3 : c.ping_lines;
        EXPECT_EQ(players.lines.size(), expected_players);
        EXPECT_EQ(ping.lines.size(), expected_ping);
        EXPECT_EQ(players.offline.size(), c.offline_spans);
        EXPECT_EQ(ping.offline.size(), c.offline_spans);
        for (const Plot* p : {&players, &ping})
            for (const auto& line : p->lines)
                for (const PlotPoint& point : line) {
                    // Coordinates are fractions of the chart's width and height, so a point
                    // outside 0 to 1 would be drawn outside it.
                    EXPECT_GE(point.x, 0.0f);
                    EXPECT_LE(point.x, 1.0f);
                    EXPECT_GE(point.y, 0.0f);
                    EXPECT_LE(point.y, 1.0f);
                }
    }
}

INSTANTIATE_TEST_SUITE_P(BothRanges, PlotTable, ::testing::Values(Range::Hour, Range::Days));

// The right edge is the moment the series was made. In "....UUUU" the first sample is four
// listings before that moment and the last is one before it. In "UUUU...." the last sample is five
// listings before it, which puts it left of the four-listing bound.
TEST(HistoryPlot, GapsAtTheEdgesLeaveTheEdgesEmpty) {
    const Plot start_gap = plot(hour_series("....UUUU"), Range::Hour, Measure::Players);
    const Plot end_gap = plot(hour_series("UUUU...."), Range::Hour, Measure::Players);
    ASSERT_EQ(start_gap.lines.size(), 1u);
    ASSERT_EQ(end_gap.lines.size(), 1u);
    EXPECT_GT(start_gap.lines[0].front().x, 0.99f);  // the hour ends where the pattern does
    EXPECT_FLOAT_EQ(start_gap.lines[0].back().x, 1.0f - static_cast<float>(kListingMs) / kHourMs);
    EXPECT_LT(end_gap.lines[0].back().x, 1.0f - 4.0f * kListingMs / kHourMs + 1e-4f);
}

// The server's limit sets the player scale: 10 players of 32 are drawn at 0.3125, with the limit
// line at the top. Ping has no limit, so its scale ends at the largest value, 50 ms, and limit_y
// is -1.
TEST(HistoryPlot, PlayersAreScaledUnderTheLimit) {
    const Plot players = plot(hour_series("UUU"), Range::Hour, Measure::Players);
    EXPECT_FLOAT_EQ(players.y_max, 32.0f);
    EXPECT_FLOAT_EQ(players.limit_y, 1.0f);
    EXPECT_FLOAT_EQ(players.lines[0][0].y, 10.0f / 32.0f);
    const Plot ping = plot(hour_series("UUU"), Range::Hour, Measure::Ping);
    EXPECT_FLOAT_EQ(ping.y_max, 50.0f);
    EXPECT_FLOAT_EQ(ping.limit_y, -1.0f);
}

// Negative and huge values must be brought into range before scaling. The copy of the first sample
// is appended with its old time, so the line has to end there and a second one begin.
TEST(HistoryPlot, HostileValuesStayInTheChart) {
    Series series = hour_series("UUU");
    series.hour[0].players = -5;
    series.hour[1].players = 2'000'000'000;
    series.hour[2].rtt_ms = 2'000'000'000;
    series.hour.push_back(series.hour[0]);  // out of order: a break, never a line back in time
    const Plot players = plot(series, Range::Hour, Measure::Players);
    EXPECT_EQ(players.lines.size(), 2u);
    for (const auto& line : players.lines)
        for (const PlotPoint& point : line) EXPECT_TRUE(point.y >= 0 && point.y <= 1);
    EXPECT_LE(plot(series, Range::Hour, Measure::Ping).y_max, 60000.0f);
}

TEST(HistoryPlot, SamplesOutsideTheHourAreLeftOut) {
    Series series = hour_series("UUUU");
    // Moves the end of the hour two hours on, so the samples lie before its start. The uptime is
    // then unknown, which is not the same as 0.
    series.made_at_ms += 2 * kHourMs;
    EXPECT_TRUE(plot(series, Range::Hour, Measure::Players).empty());
    EXPECT_FALSE(uptime_share(series, Range::Hour).has_value());
}

struct UptimeCase {
    const char* pattern;
    std::optional<float> share;
};

// Time with nothing recorded is not counted: "UU....DD" is two of four known slots, so 0.5, and
// not two of eight. Without known slots there is no share, while "D" has the real share 0.
TEST(HistoryUptime, ShareOfTheKnownTime) {
    const UptimeCase cases[] = {
        {"", std::nullopt}, {"U", 1.0f},       {"D", 0.0f},       {"DDDD", 0.0f},
        {"UUUD", 0.75f},    {"UU....DD", 0.5f}, {"....UUUU", 1.0f}, {"UUUU....", 1.0f},
    };
    for (Range range : {Range::Hour, Range::Days})
        for (const UptimeCase& c : cases) {
            SCOPED_TRACE(c.pattern);
            const auto share = uptime_share(series_for(range, c.pattern), range);
            ASSERT_EQ(share.has_value(), c.share.has_value());
            if (share) {
                EXPECT_FLOAT_EQ(*share, *c.share);
            }
        }
}

// 0% and 100% are kept for the exact extremes, so 0.999 shows as 99% and 0.001 as 1%. A share
// above 1 is held at 100%.
TEST(HistoryUptime, Texts) {
    const struct {
        float share;
        Range range;
        const char* text;
    } cases[] = {
        {0.97f, Range::Days, "Online 97% of the last 14 days"},
        {1.0f, Range::Hour, "Online 100% of the last hour"},
        {0.999f, Range::Hour, "Online 99% of the last hour"},  // it did go down
        {0.001f, Range::Days, "Online 1% of the last 14 days"},  // it did come up
        {0.0f, Range::Hour, "Online 0% of the last hour"},
        {5.0f, Range::Hour, "Online 100% of the last hour"},
    };
    for (const auto& c : cases) EXPECT_EQ(uptime_text(c.share, c.range), c.text);
}

// Offline slots are left out of the median. In the last pattern slots 0, 1, 4, 5 and 10 give 30,
// 40, 40, 50 and 40; sorted, the middle one is 40.
TEST(HistoryPing, Median) {
    const struct {
        const char* pattern;
        std::optional<int> median;
    } cases[] = {
        {"", std::nullopt},
        {"DDD", std::nullopt},  // all offline: no round trip
        {"U", 30},
        {"UU", 35},             // an even count: the middle two's mean
        {"UUU", 40},
        {"UUDDUU....U", 40},    // 30 40 - - 40 50 . . . . 40
    };
    for (Range range : {Range::Hour, Range::Days})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pattern);
            EXPECT_EQ(median_ping(series_for(range, c.pattern), range), c.median);
        }
    EXPECT_EQ(median_ping_text(42), "Median ping 42 ms");
}

// kStart is midnight UTC, so the hour argument is the UTC hour of the day. The ping fields and the
// limit keep their defaults.
Bucket bucket_at_hour(int day, int hour, int players) {
    Bucket bucket;
    bucket.start_ms = kStart + day * 24 * kHourMs + hour * kHourMs;
    bucket.samples = 75;
    bucket.online_share = 1;
    bucket.max_players = players;
    return bucket;
}

// Buckets are grouped by hour of day after the offset is added, and the groups are compared by
// their mean. Hour 20 has 12 and 10 players, a mean of 11, and beats hour 21 with 8. In "a mean,
// not a sum" hour 8 adds up to 10 but averages 5, so hour 7 with 9 wins. Hour 2 moved back by five
// wraps round to 21. When nobody ever played there is no busiest hour.
TEST(HistoryBusiestHour, InLocalTime) {
    const std::vector<Bucket> evenings = {bucket_at_hour(0, 9, 2), bucket_at_hour(0, 20, 12), bucket_at_hour(1, 20, 10),
                                          bucket_at_hour(1, 21, 8)};
    const struct {
        const char* name;
        std::vector<Bucket> days;
        std::int64_t offset_ms;
        std::optional<int> hour;
    } cases[] = {
        {"none", {}, 0, std::nullopt},
        {"one", {bucket_at_hour(0, 5, 1)}, 0, 5},
        {"nobody ever", {bucket_at_hour(0, 5, 0), bucket_at_hour(0, 6, 0)}, 0, std::nullopt},
        {"evenings UTC", evenings, 0, 20},
        {"two hours ahead", evenings, 2 * kHourMs, 22},
        {"five hours behind, across midnight", {bucket_at_hour(0, 2, 9)}, -5 * kHourMs, 21},
        {"a mean, not a sum", {bucket_at_hour(0, 7, 9), bucket_at_hour(0, 8, 5), bucket_at_hour(1, 8, 5)}, 0, 7},
        {"a tie goes to the earlier hour", {bucket_at_hour(0, 18, 4), bucket_at_hour(0, 3, 4)}, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(busiest_hour(c.days, c.offset_ms), c.hour);
    }
    EXPECT_EQ(busiest_hour_text(20), "Busiest hour: 20:00 to 21:00");
    // The end of the range wraps to 00:00 instead of showing 24:00.
    EXPECT_EQ(busiest_hour_text(23), "Busiest hour: 23:00 to 00:00");
}

}  // namespace
