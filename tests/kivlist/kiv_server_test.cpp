// The reference server as a real process: under descriptor exhaustion, and stopping while
// it serves many clients.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kivlist.h"
#include "ref_server.hpp"
#include "test_net.hpp"

namespace {

using namespace std::chrono_literals;

// User plus system CPU time of a process, in seconds.
double cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which ends with the last ')'): utime is the 12th, stime the 13th.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
        if (i >= 12) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Opens a connection that waits quietly: the server holds a descriptor for it.
test_socket open_idle_client(const std::string& port) {
    test_socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close_socket(s);
        return kNoSocket;
    }
    return s;
}

int exchange(const std::string& port) {
    kiv_listing* listing = createKivListing("127.0.0.1", port.c_str());
    int status = KIV_FAILED;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (listing && (status = updateKivListing(listing)) == KIV_IN_PROGRESS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    freeKivListing(listing);
    return status;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(KivServer, WaitsInsteadOfSpinningWhenOutOfDescriptors) {
    RefServer server({}, {"prlimit", "--nofile=16:16", "--"});
    ASSERT_FALSE(server.port().empty()) << server.output();
    // More waiting clients than the server has descriptors: the rest stay in the backlog.
    std::vector<test_socket> clients;
    for (int i = 0; i < 24; ++i) clients.push_back(open_idle_client(server.port()));
    std::this_thread::sleep_for(300ms);
    const double before = cpu_seconds(server.pid());
    std::this_thread::sleep_for(2s);
    const double used = cpu_seconds(server.pid()) - before;
    // A server retrying accept at once burns whatever CPU it is given; a waiting one next to none.
    EXPECT_LT(used, 0.15) << "CPU seconds used in 2 s while out of descriptors";
    for (test_socket s : clients)
        if (s != kNoSocket) close_socket(s);
    // Descriptors come back as the waiting clients go: the server serves again.
    int status = KIV_FAILED;
    for (int attempt = 0; attempt < 20 && status != KIV_READY; ++attempt) {
        status = exchange(server.port());
        if (status != KIV_READY) std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(status, KIV_READY);
    const std::string log = server.output();
    // One line as a shortage starts and one as it ends, never one per attempt. Closing the
    // clients lets the backlog in at once, which may run short once more before their
    // threads close them: a second short episode is fine.
    const std::size_t shortages = count(log, "accept failed: ");
    EXPECT_GE(shortages, 1u) << log;
    EXPECT_LE(shortages, 3u) << log;
    EXPECT_EQ(count(log, "accepting again after "), shortages) << log;
}

TEST(KivServer, StopsCleanlyWhileServingManyClients) {
    // The test CA, read when the first TLS exchange of this process starts.
    testnet::set_env("SSL_CERT_FILE", CARVELL_TEST_DATA "/tls/ca.pem");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::vector<std::string> options;
        if (tls)
            options = {"--tls-cert", CARVELL_TEST_DATA "/tls/server.pem", "--tls-key", CARVELL_TEST_DATA "/tls/server.key"};
        RefServer server(options);
        ASSERT_FALSE(server.port().empty()) << server.output();
        std::vector<test_socket> idle;
        for (int i = 0; i < 16; ++i) idle.push_back(open_idle_client(server.port()));
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        std::vector<std::thread> busy;
        for (int i = 0; i < 8; ++i)
            busy.emplace_back([&] {
                while (!stop)
                    if (exchange(server.port()) == KIV_READY) ++ready;
            });
        // Until exchanges flow (the first TLS one reads the trusted roots, slow under sanitizers).
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ready < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // The server is told to stop while clients are mid-exchange and others wait.
        const int status = server.terminate(10);
        stop = true;
        for (auto& t : busy) t.join();
        for (test_socket s : idle)
            if (s != kNoSocket) close_socket(s);
        EXPECT_GT(ready.load(), 0);
        ASSERT_NE(status, -1) << "the server did not stop\n" << server.output();
        EXPECT_TRUE(WIFEXITED(status)) << server.output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << server.output();
        const std::string log = server.output();
        EXPECT_NE(log.find("stopping"), std::string::npos) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    }
}

}  // namespace
