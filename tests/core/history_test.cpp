// The server history: its bucket and pruning arithmetic, and the recorder with its
// database in a temporary folder of its own per case.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "carvell/core/history.hpp"
#include "history/buckets.hpp"
#include "history/store.hpp"

namespace fs = std::filesystem;
using history::Bucket;
using history::Sample;

namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
constexpr std::int64_t kStart = 1'700'000'000'000;  // a fixed moment, as the simulated clock starts

// ---- the arithmetic ----

struct BucketStartCase {
    std::int64_t at, start;
};
// Times are rounded down, also below zero: -1 belongs to the bucket that starts at -kBucketMs.
// Plain integer division would round it towards zero and put it in the bucket at 0.
TEST(HistoryMath, BucketStart) {
    const BucketStartCase cases[] = {
        {0, 0}, {1, 0}, {history::kBucketMs - 1, 0}, {history::kBucketMs, history::kBucketMs},
        {-1, -history::kBucketMs}, {-history::kBucketMs, -history::kBucketMs},
        {kStart + 7, history::math::bucket_start(kStart)},
    };
    for (const auto& c : cases) EXPECT_EQ(history::math::bucket_start(c.at), c.start) << c.at;
    EXPECT_EQ(history::math::bucket_start(kStart) % history::kBucketMs, 0);
}

struct SummaryCase {
    const char* name;
    std::vector<Sample> samples;
    std::vector<Bucket> buckets;
};

// The fields are given by position, as time, online, players, limit and round trip. Swapping two
// of the numbers still compiles.
Sample at(std::int64_t ms, bool online, int players, int limit, int rtt) { return Sample{ms, online, players, limit, rtt}; }
// The three pings come in the order minimum, mean, maximum, ahead of the players and the limit.
Bucket bucket(std::int64_t start, int samples, float share, int min, int mean, int max, int players, int limit) {
    return Bucket{start, samples, share, min, mean, max, players, limit};
}

// Pings are taken from online samples alone: two online samples of 10 and 20 among four give a
// mean of 15 and a share of 0.5. The mean of 40, 51 and 30 is 40.33 and is stored as 40. Buckets
// come out in order of time whatever the order of the samples, and a stretch without samples gets
// no bucket. Out-of-range values are held at their bounds, so -5 players count as 0.
TEST(HistoryMath, Summaries) {
    const std::int64_t b = history::kBucketMs;
    const SummaryCase cases[] = {
        {"nothing, no buckets", {}, {}},
        {"one online sample", {at(0, true, 3, 10, 40)}, {bucket(0, 1, 1.0f, 40, 40, 40, 3, 10)}},
        {"one offline sample has no ping", {at(10, false, 0, 0, -1)}, {bucket(0, 1, 0.0f, -1, -1, -1, 0, 0)}},
        {"min, mean (rounded) and max ping; max players; largest limit",
         {at(0, true, 3, 10, 40), at(4000, true, 7, 12, 51), at(8000, true, 5, 8, 30)},
         {bucket(0, 3, 1.0f, 30, 40, 51, 7, 12)}},
        {"share of time online", {at(0, true, 1, 4, 10), at(1, false, 0, 0, -1), at(2, false, 0, 0, -1), at(3, true, 1, 4, 20)},
         {bucket(0, 4, 0.5f, 10, 15, 20, 1, 4)}},
        {"a gap leaves no bucket", {at(0, true, 1, 4, 10), at(3 * b, true, 2, 4, 12)},
         {bucket(0, 1, 1.0f, 10, 10, 10, 1, 4), bucket(3 * b, 1, 1.0f, 12, 12, 12, 2, 4)}},
        {"out of order samples sorted into buckets", {at(b + 1, true, 2, 4, 12), at(1, true, 1, 4, 10)},
         {bucket(0, 1, 1.0f, 10, 10, 10, 1, 4), bucket(b, 1, 1.0f, 12, 12, 12, 2, 4)}},
        {"hostile numbers are clamped", {at(0, true, -5, 2000000000, 2000000000)},
         {bucket(0, 1, 1.0f, history::math::kMaxRttMs, history::math::kMaxRttMs, history::math::kMaxRttMs, 0,
                 history::math::kMaxPlayers)}},
    };
    for (const auto& c : cases) {
        const auto got = history::math::summarise(c.samples);
        // Fatal on purpose, because the loop below indexes both lists by the same number.
        ASSERT_EQ(got.size(), c.buckets.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start_ms, c.buckets[i].start_ms) << c.name;
            EXPECT_EQ(got[i].samples, c.buckets[i].samples) << c.name;
            EXPECT_FLOAT_EQ(got[i].online_share, c.buckets[i].online_share) << c.name;
            EXPECT_EQ(got[i].min_ping, c.buckets[i].min_ping) << c.name;
            EXPECT_EQ(got[i].mean_ping, c.buckets[i].mean_ping) << c.name;
            EXPECT_EQ(got[i].max_ping, c.buckets[i].max_ping) << c.name;
            EXPECT_EQ(got[i].max_players, c.buckets[i].max_players) << c.name;
            EXPECT_EQ(got[i].limit, c.buckets[i].limit) << c.name;
        }
    }
}

struct PruneCase {
    const char* name;
    std::int64_t sample_age_ms;  // how long before now
    bool sample_kept;
};
// The edge of the hour belongs to it: a sample exactly an hour old is kept, and one a millisecond
// older is dropped.
TEST(HistoryMath, Pruning) {
    const std::int64_t now = kStart + 123456;
    const PruneCase cases[] = {
        {"now", 0, true},
        {"a minute ago", kMinute, true},
        {"exactly an hour ago", history::kHourMs, true},
        {"just past the hour", history::kHourMs + 1, false},
        {"a day ago", kDay, false},
    };
    for (const auto& c : cases) {
        std::deque<Sample> hour{at(now - c.sample_age_ms, true, 1, 1, 1)};
        history::math::trim_hour(hour, now);
        EXPECT_EQ(hour.size(), c.sample_kept ? 1u : 0u) << c.name;
    }
    const auto cut = history::math::cutoffs(now);
    // The database cutoff for samples is the same moment that trim_hour uses in memory, so both
    // keep the same hour.
    EXPECT_EQ(cut.samples_before, now - history::kHourMs);
    // 14 days of 5-minute buckets, the current one included: 4032.
    EXPECT_EQ((history::math::bucket_start(now) - cut.buckets_before) / history::kBucketMs + 1, 14 * 288);
}

// ---- the recorder and its database ----

std::atomic<std::int64_t> g_clock{kStart};

// Declare it before the Running that uses it: locals are destroyed in reverse order, so the
// recorder then stops before its folder is removed.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "carvell-history-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so the path is taken from
        // the string after the call.
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        // One test makes its folder read-only, and entries cannot be deleted from such a folder
        // until write permission is given back.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    fs::path path;
};

history::RecorderOptions options_in(const Folder& folder) {
    history::RecorderOptions options;
    options.file = folder.path / "launcher.history.sqlite";
    // Reads g_clock at each call, so a test can move the recorder's time while it is running. The
    // clock is atomic because the recorder also works off the test's thread.
    options.now_ms = [] { return g_clock.load(); };
    options.batch_interval = std::chrono::hours(1);  // writes only when the batch is full or flushed
    // More than the short tests record, so their rows reach the database through a flush or the
    // stop.
    options.batch_samples = 1000;
    return options;
}

// Counts rows with a connection of the test's own.
long long count(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    // SQLite wants the handle closed even when opening it failed, so this stands outside the
    // branch.
    sqlite3_close(db);
    return n;
}

std::vector<fs::path> set_aside_files(const Folder& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder.path))
        if (entry.path().filename().string().find(".damaged-") != std::string::npos) out.push_back(entry.path());
    return out;
}

// Runs the recorder for one scope. The recorder is reached through free functions of the history
// namespace, so tests keep one Running at a time and close its braces before they look at the
// file.
struct Running {
    // The known pairs give a server's number and its address key, for servers whose stored hour is
    // to be read at the start.
    explicit Running(history::RecorderOptions options, std::vector<std::pair<std::uint64_t, std::string>> known = {}) {
        history::start(std::move(options), std::move(known));
    }
    // The stop gets 30 seconds to finish, and a false result fails the test.
    ~Running() { EXPECT_TRUE(history::stop(std::chrono::seconds(30))); }
};

TEST(HistoryRecorder, WritesBucketsAndPublishesWhatWasAsked) {
    Folder folder;
    g_clock = kStart;
    {
        Running recorder(options_in(folder));
        // kStart lies 200 seconds into a bucket of 300, and the ten samples cover 36 seconds, so
        // they fall into a single bucket. The loop index gives players up to 9 and pings from 30
        // to 39, the values checked below.
        for (int i = 0; i < 10; ++i) history::record(7, "a.example:4000", at(kStart + i * 4000, true, i, 20, 30 + i));
        history::flush();
        history::request(7);
        // The order matters: the first flush waits for the samples to be taken in, the request
        // asks for the series, and this second flush waits until it has been published for latest
        // to return.
        history::flush();
        const auto series = history::latest(7);
        ASSERT_TRUE(series);
        EXPECT_EQ(series->hour.size(), 10u);
        ASSERT_EQ(series->days.size(), 1u);
        EXPECT_EQ(series->days[0].max_players, 9);
        EXPECT_EQ(series->days[0].min_ping, 30);
        EXPECT_EQ(series->days[0].max_ping, 39);
        EXPECT_TRUE(history::notice().empty()) << history::notice();
    }
    const auto file = folder.path / "launcher.history.sqlite";
    EXPECT_EQ(count(file, "SELECT count(*) FROM samples"), 10);
    EXPECT_EQ(count(file, "SELECT count(*) FROM buckets"), 1);
    {
        // The hour is read back at the next start.
        Running recorder(options_in(folder), {{9, "a.example:4000"}});
        history::request(9);
        history::flush();
        const auto series = history::latest(9);
        ASSERT_TRUE(series);
        EXPECT_EQ(series->hour.size(), 10u);
    }
    // Published series are dropped by hand after the recorder has stopped, so that later tests
    // with the same numbers do not meet them.
    history::forget_published(7);
    history::forget_published(9);
}

TEST(HistoryRecorder, DeletingAServerDeletesItsRows) {
    Folder folder;
    g_clock = kStart;
    const auto file = folder.path / "launcher.history.sqlite";
    {
        Running recorder(options_in(folder));
        for (int i = 0; i < 5; ++i) {
            // Two servers are recorded side by side, so the test can tell deleting one from
            // emptying the tables.
            history::record(1, "one:1", at(kStart + i * 4000, true, 1, 2, 3));
            history::record(2, "two:2", at(kStart + i * 4000, true, 1, 2, 3));
        }
        history::flush();
        history::forget(1);
        history::flush();
    }
    EXPECT_EQ(count(file, "SELECT count(*) FROM samples WHERE server=(SELECT id FROM servers WHERE key='one:1')"), 0);
    EXPECT_EQ(count(file, "SELECT count(*) FROM buckets WHERE server=(SELECT id FROM servers WHERE key='one:1')"), 0);
    EXPECT_EQ(count(file, "SELECT count(*) FROM servers WHERE key='one:1'"), 0);
    EXPECT_EQ(count(file, "SELECT count(*) FROM samples WHERE server=(SELECT id FROM servers WHERE key='two:2')"), 5);
}

TEST(HistoryRecorder, AnEditedAddressTakesItsHistoryAlong) {
    Folder folder;
    g_clock = kStart;
    const auto file = folder.path / "launcher.history.sqlite";
    {
        Running recorder(options_in(folder));
        for (int i = 0; i < 5; ++i) history::record(1, "old:1", at(kStart + i * 4000, true, 1, 2, 3));
        history::flush();
        // Gives the same server number a new address. The row for the old key must be gone and the
        // five samples must be found under the new one, so the history is moved and not started
        // afresh.
        history::set_key(1, "new:2");
        history::flush();
    }
    EXPECT_EQ(count(file, "SELECT count(*) FROM servers WHERE key='old:1'"), 0);
    EXPECT_EQ(count(file, "SELECT count(*) FROM samples WHERE server=(SELECT id FROM servers WHERE key='new:2')"), 5);
}

TEST(HistoryRecorder, ADamagedFileIsSetAsideAndAFreshOneStarted) {
    Folder folder;
    g_clock = kStart;
    const auto file = folder.path / "launcher.history.sqlite";
    {
        std::ofstream garbage(file, std::ios::binary);
        // A fixed byte pattern that does not begin with SQLite's header text, so the file cannot
        // be opened as a database and the test runs the same way each time.
        for (int i = 0; i < 8192; ++i) garbage.put(static_cast<char>((i * 7919) & 0xff));
    }
    // An unrelated file beside the database. Its text is compared at the end, so setting the
    // database aside must not touch its neighbours.
    const auto config = folder.path / "launcher.config.json";
    { std::ofstream(config) << "{\"servers\":[]}"; }
    {
        Running recorder(options_in(folder));
        history::record(1, "one:1", at(kStart, true, 1, 2, 3));
        history::flush();
        EXPECT_NE(history::notice().find("set aside"), std::string::npos) << history::notice();
    }
    EXPECT_EQ(set_aside_files(folder).size(), 1u);
    // The sample recorded while the damaged file was being replaced is in the new database, so it
    // was not lost on the way.
    EXPECT_EQ(count(file, "SELECT count(*) FROM samples"), 1);
    std::ifstream kept(config);
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "{\"servers\":[]}");
}

TEST(HistoryRecorder, ALockedFileIsSetAsideAndAFreshOneStarted) {
    Folder folder;
    g_clock = kStart;
    const auto file = folder.path / "launcher.history.sqlite";
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    // Creating a table first makes this a real database and not an empty file. The open exclusive
    // transaction then keeps other connections out for as long as the recorder runs.
    ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(x); PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    {
        Running recorder(options_in(folder));
        history::record(1, "one:1", at(kStart, true, 1, 2, 3));
        history::flush();
        EXPECT_NE(history::notice().find("set aside"), std::string::npos) << history::notice();
    }
    // The holder still has the file that was set aside open under its new name, so this ends a
    // transaction there. The count further down opens the new file at the usual path.
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(set_aside_files(folder).size(), 1u);
    EXPECT_EQ(count(file, "SELECT count(*) FROM samples"), 1);
}

struct UnwritableCase {
    const char* name;
    bool read_only_folder;  // else the file's folder is in fact a file
};
TEST(HistoryRecorder, AFolderThatCannotBeWrittenRunsWithoutHistory) {
    const UnwritableCase cases[] = {{"a read-only folder", true}, {"a folder that is a file", false}};
    for (const auto& c : cases) {
        // Root is not held back by permission bits, so for root that case would prove nothing. The
        // continue leaves the other case to run.
        if (c.read_only_folder && geteuid() == 0) {
            std::printf("skipped %s: root writes into read-only folders\n", c.name);
            continue;
        }
        Folder folder;
        g_clock = kStart;
        auto options = options_in(folder);
        if (c.read_only_folder) {
            // The folder can still be listed and entered, but no file can be created in it.
            fs::permissions(folder.path, fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            std::ofstream(folder.path / "list") << "not a folder";
            // The parent in this path is a regular file, so opening anything below it fails, for
            // root as well.
            options.file = folder.path / "list" / "launcher.history.sqlite";
        }
        {
            Running recorder(options);
            history::record(1, "one:1", at(kStart, true, 1, 2, 3));
            history::request(1);
            history::flush();
            EXPECT_NE(history::notice().find("not kept"), std::string::npos) << c.name << ": " << history::notice();
            const auto series = history::latest(1);
            ASSERT_TRUE(series) << c.name;  // the hour is still shown, from memory
            EXPECT_EQ(series->hour.size(), 1u) << c.name;
        }
        // Checked after the recorder has stopped, so a file created during the final write would
        // be noticed too.
        EXPECT_FALSE(fs::exists(options.file)) << c.name;
        history::forget_published(1);
    }
}

TEST(HistoryRecorder, NoDatabaseWriteOnTheWindowsThread) {
    Folder folder;
    g_clock = kStart;
    std::atomic<int> ui_writes{0};
    // The hook counts database writes made on the marked thread, which is the one running this
    // test. The calls below are made from here, so the work they cause has to be handed to another
    // thread.
    history::set_ui_write_hook([&] { ++ui_writes; });
    history::mark_ui_thread();
    {
        Running recorder(options_in(folder));
        for (int i = 0; i < 50; ++i) history::record(1, "one:1", at(kStart + i * 4000, true, 1, 2, 3));
        history::request(1);
        history::set_key(1, "two:2");
        history::forget(1);
        history::flush();
    }
    // Read after the scope has closed, so a write made during the stop is counted too.
    EXPECT_EQ(ui_writes.load(), 0);
    // The hook itself: a write made on the marked thread is caught.
    auto opened = history::db::open(folder.path / "direct.sqlite", "now");
    ASSERT_TRUE(opened.store);
    // Writes directly from this thread and must raise the count to 1. Without this, the zero above
    // could also mean that the hook does not work.
    opened.store->write({{"one:1", at(kStart, true, 1, 2, 3)}}, kStart);
    EXPECT_EQ(ui_writes.load(), 1);
    // The hook refers to the local ui_writes, so it is removed before that variable goes out of
    // scope.
    history::set_ui_write_hook(nullptr);
}

// Fifteen days are fed in and fourteen may remain, so the bounds hold only if old rows are pruned
// while the recorder runs.
TEST(HistoryRecorder, FourteenDaysOfFiftyServersStayBounded) {
    Folder folder;
    g_clock = kStart;
    const auto file = folder.path / "launcher.history.sqlite";
    constexpr int kServers = 50;
    // One listing per server every 4 s would be 15 million samples; one a minute fills
    // every bucket just the same, and the last hour is written at the real rate.
    {
        auto options = options_in(folder);
        options.batch_samples = 5000;
        Running recorder(options);
        const std::int64_t end = kStart + 15 * kDay;
        // Steps a minute at a time until an hour is left and then 4 seconds at a time, which gives
        // the full number of samples in the one hour whose samples are kept.
        for (std::int64_t t = kStart; t < end; t += (end - t > history::kHourMs ? kMinute : 4000)) {
            // The simulated clock runs far ahead of real writes: the feed waits for the
            // recorder every simulated hour (5 minutes in the last, at the full rate), as
            // real time would.
            const std::int64_t pause = end - t > history::kHourMs ? history::kHourMs : history::kBucketMs;
            // Both times are divided down to whole pauses, so this flushes when t has entered a
            // new one. The clock is moved afterwards, so the recorder catches up while it still
            // has the old time.
            if (t / pause != g_clock.load() / pause) history::flush();
            g_clock = t;
            for (int s = 0; s < kServers; ++s)
                history::record(static_cast<std::uint64_t>(s), "server" + std::to_string(s) + ":1",
                                at(t, s % 3 != 0, s, 64, 20 + s));
        }
        history::flush();
        // Nothing may have been dropped, otherwise the counts below could look bounded just
        // because samples went missing.
        EXPECT_EQ(history::stats().dropped, 0u);
    }
    const auto buckets = count(file, "SELECT count(*) FROM buckets");
    EXPECT_LE(buckets, kServers * 14 * 288);
    // 50 servers with 4032 buckets are at most 201600 rows. One bucket less for each server is
    // allowed, since the time of the last pruning decides whether the oldest one is still there.
    EXPECT_GE(buckets, kServers * (14 * 288 - 1));
    // An hour at one sample every 4 seconds has 900 steps, and so 901 samples when both ends are
    // counted.
    EXPECT_LE(count(file, "SELECT count(*) FROM samples"), kServers * 901);
    std::uintmax_t size = fs::file_size(file);
    std::error_code ec;
    // In write-ahead mode committed pages can still be in the -wal file, so its size belongs to
    // the total. The suffix is added to a temporary copy and leaves file unchanged.
    if (fs::exists(fs::path(file) += "-wal", ec)) size += fs::file_size(fs::path(file) += "-wal");
    std::printf("14 days of %d servers: %ju bytes (%.0f KB a server)\n", kServers, size,
                static_cast<double>(size) / kServers / 1024.0);
    // The bound is one mebibyte for each server, so 50 in total.
    EXPECT_LE(size, static_cast<std::uintmax_t>(kServers) * 1024 * 1024);
}

}  // namespace
