// The listing poller against the reference server: results follow their records by
// identity while records come and go, failures turn records Offline, and exit is quick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "kivlist.h"
#include "poller.hpp"
#include "ref_server.hpp"
#include "test_net.hpp"

namespace {

using namespace std::chrono_literals;

const PollTiming kFast{300ms, 5ms, 10ms, 1000ms};

class Poller : public ::testing::Test {
protected:
    void start() {
        thread = std::thread([this] { poll_servers(servers, mutex, exit, timing); });
    }
    void TearDown() override { stop(); }
    void stop() {
        exit = true;
        if (thread.joinable()) thread.join();
    }
    void add(const std::string& ip, const std::string& port, const std::string& name) {
        std::lock_guard lock(mutex);
        Server s;
        s.ip = ip;
        s.port = port;
        s.name = name;
        servers.push_back(std::move(s));
    }
    // Waits until check(servers) holds, under the lock.
    template <typename F>
    bool eventually(F check, std::chrono::milliseconds limit = 8s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (check(servers)) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    Server* by_name(const std::string& name) {
        for (auto& s : servers)
            if (s.name == name) return &s;
        return nullptr;
    }

    std::vector<Server> servers;
    std::recursive_mutex mutex;
    std::atomic<bool> exit{false};
    PollTiming timing = kFast;
    std::thread thread;
};

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kIcon = CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png";

TEST_F(Poller, RecordTurnsOnlineWithItsFieldsThenOfflineWhenTheServerStops) {
    RefServer server({"--name", "Harbour", "--description", "Desc ## 100%", "--players", "12", "--max-players", "32",
                      "--version", "11", "--netver", "1.2.3", "--icon", kIcon});
    ASSERT_FALSE(server.port().empty());
    add("127.0.0.1", server.port(), "mine");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Online; }));
    {
        std::lock_guard lock(mutex);
        const Server& s = servers[0];
        EXPECT_EQ(s.name, "mine");
        EXPECT_EQ(s.desc, "Desc ## 100%");
        EXPECT_EQ(s.players, "12");
        EXPECT_EQ(s.max_players, "32");
        EXPECT_EQ(s.version, "11");
        EXPECT_EQ(s.netver, "1.2.3");
        auto icon = read_file(kIcon);
        ASSERT_EQ(s.image.icon_bytes, icon.size());
        EXPECT_TRUE(std::equal(icon.begin(), icon.end(), s.image.icon.get()));
    }
    server.stop();
    EXPECT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].players, "12");  // the last values stay
}

TEST_F(Poller, RecordsAddedAndErasedWhilePollingKeepTheirOwnResults) {
    RefServer a({"--players", "1"}), b({"--players", "2"}), c({"--players", "3"});
    add("127.0.0.1", a.port(), "A");
    add("127.0.0.1", b.port(), "B");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].players == "1" && s[1].players == "2"; }));
    for (int round = 0; round < 20; ++round) {
        {
            std::lock_guard lock(mutex);
            // Erase the first record and append another: every record moves.
            servers.erase(servers.begin());
            const std::pair<std::string, std::string> kinds[] = {{"A", a.port()}, {"B", b.port()}, {"C", c.port()}};
            Server s;
            s.ip = "127.0.0.1";
            s.name = kinds[round % 3].first;
            s.port = kinds[round % 3].second;
            servers.push_back(std::move(s));
        }
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(eventually([](auto& s) {
        for (auto& r : s)
            if (r.status != Status::Online) return false;
        return true;
    }));
    std::lock_guard lock(mutex);
    for (const auto& s : servers) {
        const std::string expected = s.name == "A" ? "1" : s.name == "B" ? "2" : "3";
        EXPECT_EQ(s.players, expected) << s.name << " got another record's result";
    }
}

TEST_F(Poller, UnresolvableNameKeepsItsStatus) {
    add("no-such-host.invalid", "17017", "N");
    {
        std::lock_guard lock(mutex);
        servers[0].status = Status::Online;
    }
    start();
    std::this_thread::sleep_for(600ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].status, Status::Online);
}

TEST_F(Poller, RefusedPortTurnsOffline) {
    add("127.0.0.1", std::to_string(testnet::closed_port()), "R");
    start();
    EXPECT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }));
}

TEST_F(Poller, StalledExchangeFailsAtItsTimeLimitAndExitIsQuick) {
    testnet::Listener silent;  // accepts into its backlog and never speaks
    add("127.0.0.1", silent.port_text(), "S");
    start();
    EXPECT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }, 5s));
    // Exit while the next exchange is stalled.
    std::this_thread::sleep_for(350ms);
    const auto before = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

TEST(PollerCopy, ResultFields) {
    kiv_listing listing{};
    listing.version = -5;
    listing.players = 0;
    listing.max_players = 0;
    char info[] = "Unsupported server version.";
    listing.info = info;
    Server s;
    copy_listing_into_server(listing, s);
    EXPECT_EQ(s.version, "?");
    EXPECT_EQ(s.players, "0");
    EXPECT_EQ(s.max_players, "0");
    EXPECT_EQ(s.netver, "?");
    EXPECT_EQ(s.desc, "Unsupported server version.");
    EXPECT_EQ(s.status, Status::Online);
    EXPECT_EQ(s.image.icon_bytes, 0u);
    EXPECT_EQ(s.image.icon, nullptr);
}

}  // namespace
