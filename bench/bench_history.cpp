// The history recorder over a simulated day: 200 servers, one listing each every 4 s, fed
// as the poller feeds it (one enqueue per listing) with a simulated clock, written to a
// real database in a temporary folder. Reports the database's size, the recorder thread's
// CPU per listing, and the slowest enqueue: the poller must never wait on a write.
//
// usage: bench_history [servers] [hours]   (default: 200 servers, 24 hours)
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "carvell/core/history.hpp"
#include "carvell/core/logger.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kCadenceMs = 4000;
constexpr std::int64_t kStartMs = 1'700'000'000'000;
std::atomic<std::int64_t> g_now{kStartMs};

std::uintmax_t size_with_log(const fs::path& file) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(file, ec);
    for (const char* extra : {"-wal", "-shm"}) {
        fs::path side = file;
        side += extra;
        const auto more = fs::file_size(side, ec);
        if (!ec) size += more;
    }
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    logger::init("BENCH");
    const int servers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int hours = argc > 2 ? std::max(1, std::atoi(argv[2])) : 24;
    std::string pattern = (fs::temp_directory_path() / "carvell-bench-history-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path folder = pattern;

    history::RecorderOptions options;
    options.file = folder / "launcher.history.sqlite";
    options.now_ms = [] { return g_now.load(); };
    history::start(options, {});
    std::vector<std::string> keys;
    for (int s = 0; s < servers; ++s) keys.push_back("10.0." + std::to_string(s / 250) + "." + std::to_string(s % 250) + ":7777");

    std::int64_t worst_enqueue_ns = 0;
    std::uint64_t over_1ms = 0;
    std::uint64_t listings = 0;
    const auto began = std::chrono::steady_clock::now();
    const std::int64_t end = kStartMs + hours * history::kHourMs;
    int round = 0;
    for (std::int64_t t = kStartMs; t < end; t += kCadenceMs, ++round) {
        g_now = t;
        for (int s = 0; s < servers; ++s) {
            const bool online = (t / 600000 + s) % 17 != 0;  // now and then a server is away for 10 minutes
            const history::Sample sample{t + s, online, online ? (s + round / 50) % 64 : 0, online ? 64 : 0,
                                         online ? 20 + (s * 7 + round) % 80 : -1};
            std::string key = keys[static_cast<std::size_t>(s)];
            const auto before = std::chrono::steady_clock::now();
            history::record(static_cast<std::uint64_t>(s + 1), std::move(key), sample);
            const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before);
            worst_enqueue_ns = std::max<std::int64_t>(worst_enqueue_ns, took.count());
            if (took.count() > 1'000'000) ++over_1ms;
            ++listings;
        }
        // The simulated time runs far faster than the writes could in a real day: every
        // simulated minute the feed waits for the recorder, as real time would.
        if (round % 15 == 14) history::flush();
        if (round % 75 == 0) history::request(1);  // a server selected in the window
    }
    history::flush();
    const auto stats = history::stats();
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    history::stop(std::chrono::seconds(60));

    const auto size = size_with_log(options.file);
    std::printf("history: %d servers over %d simulated hours, %llu listings in %.1f s\n", servers, hours,
                static_cast<unsigned long long>(listings), wall_s);
    std::printf("  database: %.2f MB (%.1f KB a server), %llu batches, %llu dropped\n", size / 1048576.0,
                size / 1024.0 / servers, static_cast<unsigned long long>(stats.batches),
                static_cast<unsigned long long>(stats.dropped));
    std::printf("  recorder CPU: %.2f s in all, %.2f us a listing\n", stats.recorder_cpu_s,
                listings ? stats.recorder_cpu_s * 1e6 / static_cast<double>(listings) : 0.0);
    std::printf("  enqueue: slowest %.1f us (own measure %.1f us), %llu of %llu over 1 ms\n",
                stats.max_enqueue_ns / 1000.0, worst_enqueue_ns / 1000.0, static_cast<unsigned long long>(over_1ms),
                static_cast<unsigned long long>(listings));
    std::error_code ec;
    fs::remove_all(folder, ec);
    // Fails when a listing was dropped: the writes fell behind a real day's pace. An
    // enqueue only takes a short lock (never a write); its times are reported, since on a
    // loaded machine any thread can be preempted inside one.
    return stats.dropped == 0 ? 0 : 1;
}
