// One poller pass over 50 reference servers with the launcher's own timing (100 ms
// between client steps): wall time of the pass and CPU time of the process.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "poller.hpp"
#include "ref_server.hpp"

int main() {
    constexpr int kServers = 50;
    std::vector<std::unique_ptr<RefServer>> servers;
    for (int i = 0; i < kServers; ++i)
        servers.push_back(std::make_unique<RefServer>(std::vector<std::string>{"--players", std::to_string(i)}));
    std::vector<Server> records;
    std::recursive_mutex mutex;
    for (auto& s : servers) {
        Server r;
        r.ip = "127.0.0.1";
        r.port = s->port();
        records.push_back(std::move(r));
    }
    std::atomic<bool> exit{false};
    PollTiming timing;  // the launcher's cadence, step and pass timing
    timespec cpu0{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const auto start = std::chrono::steady_clock::now();
    std::thread poller([&] { poll_servers(records, mutex, exit, timing); });
    int done = 0;
    while (done < kServers) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(mutex);
        done = 0;
        for (auto& r : records) done += r.status != Status::Unknown;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    exit = true;
    poller.join();
    timespec cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    int online = 0;
    for (auto& r : records) online += r.status == Status::Online;
    std::printf("poller pass over %d servers: %.2f s wall, %.3f s CPU, %d online\n", kServers, wall, cpu, online);
    return online == kServers ? 0 : 1;
}
