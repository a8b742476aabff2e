// Fleets of local servers through the real poller, with the launcher's own timing:
//   50 servers (5 never answer), 200 (20), 1000 (100), 30 plus 3 host names whose
//   lookup hangs (the slow_resolver preload), and 10,000 and 100,000 records of closed
//   ports on 127.0.0.0/8, for what the number of records alone costs.
// For each: seconds until every answering server has been listed once, the median and
// worst time between two listings of one server, CPU per listing, peak descriptors and
// peak memory of the polling process, and how long the window's side waits for the records'
// lock (taken every 20 ms, as a frame does). The servers run in a child process, so they
// count in none of these.
//
// usage: bench_poller [50|200|1000|hang|10k|100k ...] [--seconds N]   (default: all, 14 s each)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "carvell/core/logger.hpp"
#include "carvell/core/poller.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Only answering and dead servers become sockets in the child; hanging and closed ones exist just
// as records that run_fleet adds. The table below fills the fields by position, so their order
// matters.
struct Fleet {
    std::string name;
    int answering;
    int dead;
    int hanging;
    int closed = 0;  // records of ports nothing listens on, refused at once
};

// The names are matched exactly against the command line in main.
const Fleet kFleets[] = {{"50", 45, 5, 0},      {"200", 180, 20, 0},         {"1000", 900, 100, 0},
                         {"hang", 30, 0, 3},    {"10k", 0, 0, 0, 10000},     {"100k", 0, 0, 0, 100000}};

// Low byte first: 11 is appended as 0b 00 00 00.
void put_u32(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Overwrites the first four bytes with the whole length, those four included. The message must
// therefore begin with four placeholder bytes and be complete before this is called.
void set_size(std::vector<unsigned char>& b) {
    const auto n = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
}

// The servers: one thread of poll over every listening socket and connection. Dead servers
// listen but never accept, so a client's connection completes and then hears nothing.
[[noreturn]] void run_servers(const Fleet& fleet, int report_fd) {
    // Each listener and each connection takes a descriptor, so the soft limit is raised to the
    // hard one before the larger fleets are opened.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    // Four size bytes, the bytes 1 and 0, a four-byte 11 and three characters without a terminator
    // make 13 bytes, so the size field becomes 0d 00 00 00.
    std::vector<unsigned char> first = {0, 0, 0, 0, 1, 0};
    put_u32(first, 11);
    for (char c : std::string("1.0")) first.push_back(static_cast<unsigned char>(c));
    set_size(first);
    std::vector<unsigned char> listing = {0, 0, 0, 0, 2};
    // Unlike the text in the first message, these end with a zero byte each.
    for (const char* text : {"Bench server", "A description of a few words.", "News"}) {
        listing.insert(listing.end(), text, text + std::strlen(text));
        listing.push_back(0);
    }
    put_u32(listing, 2048);
    listing.insert(listing.end(), 2048, 0x42);
    for (int i = 0; i < 4; ++i) listing.push_back(7);
    set_size(listing);

    std::vector<pollfd> fds;
    std::string ports;
    const int total = fleet.answering + fleet.dead;
    for (int i = 0; i < total; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so bind picks a free one and getsockname below
        // reads it back. Failure leaves through _exit, which skips the exit handlers and stdio
        // buffers copied from the parent.
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) _exit(3);
        socklen_t len = sizeof addr;
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        ports += std::to_string(ntohs(addr.sin_port)) + (i < fleet.answering ? " live\n" : " dead\n");
        if (i < fleet.answering) fds.push_back({s, POLLIN, 0});
    }
    ports += "end\n";
    if (write(report_fd, ports.data(), ports.size()) != static_cast<long>(ports.size())) _exit(3);
    close(report_fd);
    // Listeners fill the front of fds and are never removed, so an index below this count is a
    // listener and one at or above it a connection.
    const std::size_t listeners = fds.size();
    std::map<int, std::vector<unsigned char>> requests;
    for (;;) {
        if (poll(fds.data(), fds.size(), 1000) < 0) continue;
        // An orphan adopted by process 1 ends itself here. The one-second poll timeout brings the
        // loop to this check even without traffic.
        if (getppid() == 1) _exit(0);
        // Accepted connections are appended while this loop runs. They start with revents 0, so
        // they are passed over until the next poll, and indexing stays valid when the vector
        // reallocates.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            if (i < listeners) {
                // The listener is non-blocking, so this empties the whole backlog and stops when
                // accept4 returns -1.
                for (int c; (c = accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    if (send(c, first.data(), first.size(), MSG_NOSIGNAL) < 0) {
                        close(c);
                        continue;
                    }
                    fds.push_back({c, POLLIN, 0});
                }
                continue;
            }
            unsigned char buf[256];
            long n = recv(fds[i].fd, buf, sizeof buf, 0);
            // A request may arrive in pieces, so its bytes gather here under the connection's
            // descriptor until the length given in its first byte is reached.
            auto& req = requests[fds[i].fd];
            if (n > 0) req.insert(req.end(), buf, buf + n);
            const bool whole = req.size() >= 4 && req.size() >= req[0];
            if (whole) send(fds[i].fd, listing.data(), listing.size(), MSG_NOSIGNAL);
            if (whole || n == 0 || (n < 0 && errno != EAGAIN)) {
                // The kernel reuses descriptor numbers, so the gathered bytes must go with the
                // connection; otherwise the next client with this number would inherit them.
                requests.erase(fds[i].fd);
                close(fds[i].fd);
                // Only marked here, because erasing now would shift the entries the loop has yet
                // to visit. The erase_if below removes them.
                fds[i].fd = -1;
            }
        }
        std::erase_if(fds, [](const pollfd& p) { return p.fd < 0; });
        for (auto& p : fds) p.revents = 0;
    }
}

// With 10 descriptors open the directory yields 13 entries. If it can't be opened the result is
// -3, which the caller's maximum, starting at 0, ignores.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;  // ".", ".." and the directory itself
}

// The key includes its colon, as in "VmHWM:"; atol then skips the blanks and stops before the
// unit. A missing key gives 0.
long status_kb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
    std::fclose(f);
    return value;
}

// Covers all threads of this process, so the sampling loop in run_fleet counts along with the
// poller. The forked servers do not.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Returns 0 when every answering server was listed at least once, 1 when some never were, and 2
// when no pipe could be made. The fork comes before the poller thread starts, so the child copies
// a single-threaded process.
int run_fleet(const Fleet& fleet, int seconds) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 2;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        run_servers(fleet, pipe_fds[1]);
    }
    // With the parent's own write end closed, a child that dies early gives end of file; otherwise
    // the read loop below would wait forever.
    close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    for (long n; text.find("end\n") == std::string::npos && (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);

    std::vector<Server> records;
    std::recursive_mutex mutex;
    std::vector<bool> answering;
    // Each line looks like "40001 live". The answering flags and, later, the listed times share
    // their index with records, so every record added needs a flag too.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == "end") break;
        Server r;
        r.ip = "127.0.0.1";
        r.port = line.substr(0, line.find(' '));
        answering.push_back(line.find("live") != std::string::npos);
        records.push_back(std::move(r));
    }
    for (int i = 0; i < fleet.hanging; ++i) {
        Server r;
        // The count of timed-out lookups after the run recognises these records by this prefix.
        r.ip = "hanging-lookup-" + std::to_string(i) + ".test";
        r.port = "17017";
        answering.push_back(false);
        records.push_back(std::move(r));
    }

    for (int i = 0; i < fleet.closed; ++i) {
        Server r;
        // Record 260 gets 127.1.1.11. There are 256 * 250 = 64,000 distinct addresses, so record
        // 64,000 has the address of record 0 again.
        r.ip = "127.1." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250 + 1);
        r.port = "1";
        answering.push_back(false);
        records.push_back(std::move(r));
    }

    std::atomic<bool> exit{false};
    const double cpu0 = cpu_seconds();
    const auto start = Clock::now();
    // The thread works on these locals by reference, so it must be joined before they go out of
    // scope.
    std::thread poller([&] { poll_servers(records, mutex, exit, PollTiming{}); });
    std::vector<std::vector<Clock::time_point>> listed(records.size());
    int peak_fds = 0;
    std::vector<double> lock_waits_ms;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            const auto asked = Clock::now();
            std::lock_guard lock(mutex);
            lock_waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            for (std::size_t i = 0; i < records.size(); ++i) {
                const Server& r = records[i];
                // A listing is noted once per new update time. The record's own time is kept, so
                // gaps are not rounded to the 20 ms sampling, but two updates between samples
                // count as one.
                if (r.status == Status::Online && r.updated != Clock::time_point{} &&
                    (listed[i].empty() || listed[i].back() != r.updated))
                    listed[i].push_back(r.updated);
            }
        }
        // Walks /proc after the lock is released, so that counting does not hold up the poller.
        peak_fds = std::max(peak_fds, open_descriptors());
    }
    // The flag must be set before the wake-up, or the poller could wake, see it unset and go back
    // to waiting. After the join the records are read without the lock.
    exit = true;
    wake_poller();
    poller.join();
    int timed_out_lookups = 0;
    for (const Server& r : records)
        timed_out_lookups += r.ip.rfind("hanging-lookup", 0) == 0 && r.reason == kTimedOutReason;
    const double cpu = cpu_seconds() - cpu0;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);

    double fill = 0;
    int never = 0;
    std::size_t listings = 0;
    std::vector<double> gaps;
    for (std::size_t i = 0; i < records.size(); ++i) {
        listings += listed[i].size();
        if (!answering[i]) continue;
        if (listed[i].empty()) {
            ++never;
            continue;
        }
        // The latest of the first listings: servers first listed after 0.4, 0.9 and 0.6 s give 0.9
        // s.
        fill = std::max(fill, std::chrono::duration<double>(listed[i].front() - start).count());
        // Listings at 1.0, 3.0 and 6.5 s give gaps of 2.0 and 3.5 s; a server listed once gives
        // none.
        for (std::size_t k = 1; k < listed[i].size(); ++k)
            gaps.push_back(std::chrono::duration<double>(listed[i][k] - listed[i][k - 1]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    std::sort(lock_waits_ms.begin(), lock_waits_ms.end());
    // Needs the sorted waits. With 700 samples, a share of 0.99 gives 692.01, cut to index 692,
    // and 1.0 gives the last, 699.
    const auto wait_at = [&](double share) {
        return lock_waits_ms.empty() ? 0.0 : lock_waits_ms[static_cast<std::size_t>(share * (lock_waits_ms.size() - 1))];
    };
    const double median = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    const double worst = gaps.empty() ? 0 : gaps.back();
    std::printf("fleet %-5s %4d answering %3d dead %d hanging: filled in %.2f s%s; relisted every %.2f s (median), "
                "%.2f s (worst); %.3f ms CPU per listing (%zu listings); peak %d descriptors, %ld KB peak memory; "
                "%d hanging lookups timed out; the window's lock wait %.3f ms median, %.3f ms at 99%%, %.3f ms "
                "worst; the polling process's CPU %.1f%% of a core\n",
                fleet.name.c_str(), fleet.answering, fleet.dead, fleet.hanging, fill,
                never ? (" (" + std::to_string(never) + " never listed)").c_str() : "", median, worst,
                listings ? cpu * 1000.0 / static_cast<double>(listings) : 0.0, listings, peak_fds,
                status_kb("VmHWM:"), timed_out_lookups, wait_at(0.5), wait_at(0.99), wait_at(1.0),
                100.0 * cpu / std::max(1, seconds));
    // A fleet with no answering servers, such as 10k, always ends with 0.
    return never == 0 ? 0 : 1;
}

}  // namespace

// A single name runs its fleet in this process; none or several make main start itself once per
// name.
int main(int argc, char** argv) {
    int seconds = 14;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            wanted.push_back(argv[i]);
    }
    // The poller logs every listing; the figures are what this run is for.
    logger::g_logger = nullptr;
    if (wanted.size() == 1) {
        for (const Fleet& f : kFleets) {
            if (f.name != wanted[0]) continue;
#ifdef CARVELL_SLOW_RESOLVER
            // Hanging lookups come from the preloaded resolver: run again with it.
            if (f.hanging > 0 && !std::getenv("CARVELL_BENCH_PRELOADED")) {
                // The dynamic linker reads LD_PRELOAD only at program start, hence the exec. The
                // second variable tells the new run not to do this again, and the return is
                // reached only if execv fails.
                setenv("LD_PRELOAD", CARVELL_SLOW_RESOLVER, 1);
                setenv("CARVELL_BENCH_PRELOADED", "1", 1);
                execv("/proc/self/exe", argv);
                return 2;
            }
#endif
            return run_fleet(f, seconds);
        }
        std::fprintf(stderr, "bench_poller: no fleet '%s'\n", wanted[0].c_str());
        return 2;
    }
    if (wanted.empty())
        for (const Fleet& f : kFleets) wanted.push_back(f.name);
    // Each fleet in a process of its own, so peaks are its own.
    int status = 0;
    // Each run is waited for before the next starts, so fleets do not compete for the processor. A
    // failed one sets the final status without stopping the rest.
    for (const std::string& name : wanted) {
        const std::string sec = std::to_string(seconds);
        const pid_t pid = fork();
        if (pid == 0) {
            // Passing exactly one name sends the new process down the single-fleet branch above.
            execl("/proc/self/exe", argv[0], name.c_str(), "--seconds", sec.c_str(), static_cast<char*>(nullptr));
            _exit(2);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
    }
    return status;
}
