// The listing poller against the reference server: results follow their records by
// identity while records come and go, failures turn records Offline, and exit is quick.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <memory>
#include <thread>

#include "kiv_transport.h"
#include "kivlist.h"
#include "carvell/core/history.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/poller.hpp"
#include "carvell/core/ui_wake.hpp"
#include "ref_server.hpp"
#include "test_net.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;

const PollTiming kFast{300ms, 5ms, 10ms, 1000ms};

class Poller : public ::testing::Test {
protected:
    void start() {
        thread = std::thread([this] { poll_servers(servers, mutex, exit, timing, hooks); });
    }
    void TearDown() override { stop(); }
    void stop() {
        exit = true;
        wake_poller();
        if (thread.joinable()) thread.join();
    }
    void add(const std::string& ip, const std::string& port, const std::string& name) {
        std::lock_guard lock(mutex);
        Server s;
        s.ip = ip;
        s.port = port;
        s.name = name;
        servers.push_back(std::move(s));
        wake_poller();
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
    PollHooks hooks;
    std::thread thread;
};

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kIcon = CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png";

const std::string kRootsTlsDir = CARVELL_TEST_DATA "/tls/";

// Holds the loading of the trusted roots until opened.
struct RootsGate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
};
RootsGate g_roots_gate;

void hold_roots() {
    std::unique_lock lock(g_roots_gate.m);
    g_roots_gate.entered = true;
    g_roots_gate.cv.wait(lock, [] { return g_roots_gate.open; });
}

// The process's first TLS server: while the trusted roots load (held here), a plain
// server polled beside it is listed, and the TLS one is listed once they are in. Every
// poller loads the roots when it starts: this test comes first, so they are not loaded yet.
TEST_F(Poller, TrustedRootsLoadBesideTheLoop) {
    testnet::set_env("SSL_CERT_FILE", (kRootsTlsDir + "ca.pem").c_str());
    kivSetTrustedRootsHook(hold_roots);
    RefServer tls({"--tls-cert", kRootsTlsDir + "server.pem", "--tls-key", kRootsTlsDir + "server.key", "--players", "1"});
    RefServer plain({"--players", "2"});
    ASSERT_FALSE(tls.port().empty()) << tls.output();
    timing = PollTiming{};
    add("127.0.0.1", tls.port(), "T");
    add("127.0.0.1", plain.port(), "P");
    start();
    const bool plain_listed = eventually([](auto& s) { return s[1].status != Status::Unknown; });
    bool entered = false;
    {
        std::lock_guard lock(g_roots_gate.m);
        entered = g_roots_gate.entered;
        g_roots_gate.open = true;
    }
    g_roots_gate.cv.notify_all();
    kivSetTrustedRootsHook(nullptr);
    ASSERT_TRUE(entered) << "the roots were loaded before this test";
    EXPECT_TRUE(plain_listed) << "the plain server waited for the roots";
    EXPECT_TRUE(eventually([](auto& s) { return s[0].status == Status::Online && s[1].status == Status::Online; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[1].status, Status::Online) << servers[1].reason;
    EXPECT_EQ(servers[0].players, "1") << servers[0].reason;
}

// The poller rests between records' turns; a record added meanwhile is listed when the
// poller is rung, not a cadence later.
TEST_F(Poller, ARecordAddedWhileThePollerRestsIsListedWhenItIsRung) {
    timing.cadence = std::chrono::minutes(10);
    RefServer a({"--players", "1"}), b({"--players", "2"});
    add("127.0.0.1", a.port(), "A");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].players == "1"; }));
    add("127.0.0.1", b.port(), "B");  // rings, as the window does
    EXPECT_TRUE(eventually([](auto& s) { return s.size() == 2 && s[1].players == "2"; }))
        << "a new record waited for the next record's turn";
}

// The window is woken only when a listing changes what it shows.
TEST_F(Poller, OnlyAChangedListingWakesTheWindow) {
    RefServer server({"--players", "5"});
    add("127.0.0.1", server.port(), "A");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].players == "5"; }));
    // Several more identical listings (a turn every 300 ms).
    auto updated = [&] {
        std::lock_guard lock(mutex);
        return servers[0].updated;
    };
    ui_wake::take();
    for (int turn = 0; turn < 3; ++turn) {
        const auto before = updated();
        ASSERT_TRUE(eventually([&](auto& s) { return s[0].updated != before; }));
    }
    EXPECT_EQ(ui_wake::take().reasons & ui_wake::kRecords, 0u) << "an unchanged listing woke the window";
    server.stop();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }));
    EXPECT_NE(ui_wake::take().reasons & ui_wake::kRecords, 0u) << "going offline did not wake the window";
}

TEST_F(Poller, RecordTurnsOnlineWithItsFieldsThenOfflineWhenTheServerStops) {
    RefServer server({"--name", "Harbour", "--description", "Desc ## 100%", "--players", "12", "--max-players", "32",
                      "--version", "11", "--netver", "1.2.3", "--icon", kIcon, "--news", "Season 3 starts soon"});
    ASSERT_FALSE(server.port().empty());
    add("127.0.0.1", server.port(), "mine");
    {
        std::lock_guard lock(mutex);
        servers[0].reason = "an earlier failure";
    }
    const auto started = std::chrono::steady_clock::now();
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
        EXPECT_EQ(s.news, "Season 3 starts soon");
        EXPECT_EQ(s.reason, "");
        EXPECT_GE(s.latency_ms, 0);
        EXPECT_GE(s.updated, started);
        auto icon = read_file(kIcon);
        ASSERT_EQ(s.image.icon_bytes, icon.size());
        EXPECT_TRUE(std::equal(icon.begin(), icon.end(), s.image.icon.get()));
        // New bytes get a new generation, which is what sends them to the icon decoder.
        EXPECT_GT(s.image.icon_generation, s.image.decode_requested);
    }
    server.stop();
    EXPECT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].players, "12");  // the last values stay
    EXPECT_FALSE(servers[0].reason.empty());
}

// Each listing's outcome reaches the history recorder, online with its numbers, then offline.
TEST_F(Poller, ListingsReachTheHistory) {
    const auto folder = make_temp_dir("carvell-poller-history-");
    ASSERT_FALSE(folder.empty());
    history::RecorderOptions options;
    options.file = folder / "launcher.history.sqlite";
    options.batch_interval = 50ms;
    history::start(options, {});
    RefServer server({"--name", "Harbour", "--players", "12", "--max-players", "32"});
    ASSERT_FALSE(server.port().empty());
    add("127.0.0.1", server.port(), "mine");
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex);
        id = servers[0].id;
    }
    start();
    const auto has = [id](bool online) {
        history::flush();
        history::request(id);
        history::flush();
        const auto series = history::latest(id);
        if (!series) return false;
        return std::any_of(series->hour.begin(), series->hour.end(), [online](const history::Sample& s) {
            return s.online == online && (!online || (s.players == 12 && s.limit == 32 && s.rtt_ms >= 0));
        });
    };
    const auto eventually_has = [&](bool online) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (has(online)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    EXPECT_TRUE(eventually_has(true));
    server.stop();
    EXPECT_TRUE(eventually_has(false));
    stop();
    EXPECT_TRUE(history::stop(30s));
    history::forget_published(id);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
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
        wake_poller();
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

// A listing that cannot even be started turns a record red with a reason too, rather than
// leaving a server that cannot be reached shown as Online.
TEST_F(Poller, UnresolvableNameTurnsOfflineWithItsReason) {
    add("no-such-host.invalid", "17017", "N");
    {
        std::lock_guard lock(mutex);
        servers[0].status = Status::Online;
    }
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].reason, "name not found");
    EXPECT_NE(servers[0].updated, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(servers[0].latency_ms, -1);
}

// A refused port is shown as refused, also where the poll never reports a failed connect
// (WSAPoll before Windows 10 version 2004, simulated on every system): not as a time-out.
class PollerRefusal : public Poller, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { kivHideConnectErrorsFromPoll(GetParam() ? 1 : 0); }
    void TearDown() override {
        stop();
        kivHideConnectErrorsFromPoll(0);
    }
};

TEST_P(PollerRefusal, RefusedPortTurnsOfflineAsRefused) {
    timing = PollTiming{};  // the launcher's own: 3 s limit
    add("127.0.0.1", std::to_string(testnet::closed_port()), "R");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }, 10s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].reason, "connection refused");
    EXPECT_NE(servers[0].updated, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(servers[0].latency_ms, -1);
}

INSTANTIATE_TEST_SUITE_P(Poll, PollerRefusal, ::testing::Values(false, true),
                         [](const auto& tested) { return tested.param ? "HidingConnectErrors" : "ReportingThem"; });

TEST_F(Poller, StalledExchangeFailsAtItsTimeLimitAndExitIsQuick) {
    testnet::Listener silent;  // accepts into its backlog and never speaks
    add("127.0.0.1", silent.port_text(), "S");
    start();
    EXPECT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }, 5s));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(servers[0].reason, "timed out");
    }
    // Exit while the next exchange is stalled.
    std::this_thread::sleep_for(350ms);
    const auto before = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

// A record whose server accepts and never speaks keeps its exchange open until the time
// limit; the live server listed after it is shown meanwhile.
TEST_F(Poller, ADeadServerDoesNotDelayALiveOne) {
    testnet::Listener silent;
    RefServer live({"--players", "7"});
    timing = PollTiming{};  // the launcher's own: 3 s limit
    add("127.0.0.1", silent.port_text(), "dead");
    add("127.0.0.1", live.port(), "live");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[1].status == Status::Online; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].status, Status::Unknown) << "the live server was listed only after the dead one ended";
    EXPECT_EQ(servers[1].players, "7");
}

// Forty names whose lookups never return beside ten that answer: a resolver thread stuck
// past the limit is replaced, so the ten are still looked up and listed.
TEST_F(Poller, NamesThatNeverAnswerStarveNoOtherName) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    hooks.resolve = [gate](const std::string& name, std::string& address, std::string& reason) {
        if (name.rfind("never-", 0) == 0) {
            std::unique_lock lock(gate->m);
            gate->cv.wait(lock, [&] { return gate->open; });
            reason = "name lookup failed";
            return false;
        }
        address = "127.0.0.1";  // every name that answers is this machine
        return true;
    };
    RefServer server({"--players", "3"});
    timing = PollTiming{};
    timing.cadence = 1000ms;
    timing.time_limit = 300ms;
    for (int i = 0; i < 40; ++i) add("never-" + std::to_string(i) + ".test", "17017", "never " + std::to_string(i));
    for (int i = 0; i < 10; ++i) add("answers-" + std::to_string(i) + ".test", server.port(), "answers " + std::to_string(i));
    start();
    const bool listed = eventually(
        [](auto& s) {
            for (std::size_t i = 40; i < s.size(); ++i)
                if (s[i].status != Status::Online) return false;
            return true;
        },
        60s);
    stop();
    {
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    EXPECT_TRUE(listed) << "names that never answer kept the others from being looked up";
}

// Name lookups run beside the loop: one that hangs holds up nobody, and exit does not wait for it.
TEST_F(Poller, AHangingLookupDoesNotDelayTheOthersNorExit) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        bool entered = false;
    };
    auto gate = std::make_shared<Gate>();
    hooks.resolve = [gate](const std::string& name, std::string& address, std::string& reason) {
        if (name == "hanging.test") {
            std::unique_lock lock(gate->m);
            gate->entered = true;
            gate->cv.notify_all();
            gate->cv.wait(lock, [&] { return gate->open; });
            reason = "name lookup failed";
            return false;
        }
        if (name == "localhost") {
            address = "127.0.0.1";
            return true;
        }
        reason = "name not found";
        return false;
    };
    RefServer a({"--players", "1"}), b({"--players", "2"});
    timing = PollTiming{};
    add("hanging.test", "17017", "hanging");
    add("localhost", a.port(), "A");  // a host name too: its lookup is not queued behind the hanging one
    add("127.0.0.1", b.port(), "B");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[1].status == Status::Online && s[2].status == Status::Online; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(servers[0].status, Status::Unknown);
    }
    {
        std::unique_lock lock(gate->m);
        EXPECT_TRUE(gate->entered);
    }
    const auto before = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    std::lock_guard lock(gate->m);
    gate->open = true;
    gate->cv.notify_all();
}

// The player changes a record's address while a listing for the old one is in flight:
// that listing is dropped, not stored, and the record shows the new server's.
TEST_F(Poller, AListingForAnEditedAddressIsDroppedNotStored) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool old_open = false, old_entered = false, new_open = false, new_entered = false;
    };
    auto gate = std::make_shared<Gate>();
    // Both names resolve to the local servers, each once its gate opens.
    hooks.resolve = [gate](const std::string& name, std::string& address, std::string&) {
        std::unique_lock lock(gate->m);
        const bool old_name = name == "old.test";
        (old_name ? gate->old_entered : gate->new_entered) = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return old_name ? gate->old_open : gate->new_open; });
        address = "127.0.0.1";
        return true;
    };
    RefServer a({"--players", "1"}), b({"--players", "2"});
    timing = PollTiming{};
    add("old.test", a.port(), "R");
    start();
    const auto wait_for = [&](bool Gate::*flag) {
        std::unique_lock lock(gate->m);
        return gate->cv.wait_for(lock, 8s, [&] { return (*gate).*flag; });
    };
    ASSERT_TRUE(wait_for(&Gate::old_entered));
    {
        std::lock_guard lock(mutex);
        servers[0].ip = "new.test";
        servers[0].port = b.port();
        ++servers[0].address_generation;
    }
    {
        std::lock_guard lock(gate->m);
        gate->old_open = true;
        gate->cv.notify_all();
    }
    // The new address is looked up only once the old exchange has ended and been handled.
    ASSERT_TRUE(wait_for(&Gate::new_entered));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(servers[0].status, Status::Unknown) << "the old server's answer was not stored";
        EXPECT_NE(servers[0].players, "1");
    }
    {
        std::lock_guard lock(gate->m);
        gate->new_open = true;
        gate->cv.notify_all();
    }
    EXPECT_TRUE(eventually([](auto& s) { return s[0].status == Status::Online && s[0].players == "2"; }));
}

// A lookup that outlives the time limit ends the exchange like any other creation failure.
TEST_F(Poller, ALookupPastTheTimeLimitTimesOut) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    hooks.resolve = [release](const std::string&, std::string&, std::string& reason) {
        while (!*release) std::this_thread::sleep_for(1ms);
        reason = "late";
        return false;
    };
    timing.time_limit = 200ms;
    add("slow.test", "17017", "S");
    start();
    EXPECT_TRUE(eventually([](auto& s) { return s[0].reason == "timed out"; }));
    stop();
    *release = true;
}

// The record holds only well-formed text: a reason from the lookup or the connect is
// cleaned on its way in, as a server's text is.
TEST_F(Poller, LookupAndConnectReasonsAreStoredWellFormed) {
    hooks.resolve = [](const std::string&, std::string&, std::string& reason) {
        reason = "lookup \xff";
        return false;
    };
    hooks.open = [](const std::string&, const std::string&, const std::string&, std::string& reason) -> kiv_listing* {
        reason = "connect \xe2\x82";
        return nullptr;
    };
    add("bad-name.test", "17017", "L");
    add("127.0.0.1", "17017", "C");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline && s[1].status == Status::Offline; }));
    stop();
    EXPECT_EQ(servers[0].reason, "lookup ?");
    EXPECT_EQ(servers[1].reason, "connect ??");
}

TEST_F(Poller, PortAndNumericAddressAreCheckedBeforeAnyLookup) {
    std::atomic<int> lookups{0};
    hooks.resolve = [&lookups](const std::string&, std::string&, std::string& reason) {
        ++lookups;
        reason = "name not found";
        return false;
    };
    add("example.test", "abc", "P");
    add("0177.0.0.1", "17017", "O");
    add("127.0.0.1", "70000", "Q");
    start();
    ASSERT_TRUE(eventually([](auto& s) {
        for (auto& r : s)
            if (r.status != Status::Offline) return false;
        return true;
    }));
    stop();
    EXPECT_EQ(servers[0].reason, "invalid port");
    EXPECT_EQ(servers[1].reason, "invalid address");
    EXPECT_EQ(servers[2].reason, "invalid port");
    EXPECT_EQ(lookups.load(), 0);
}

// An IPv6 record is shown Offline with the reason and never polled: no lookup, no connect,
// pass after pass, while the IPv4 record beside it is polled as usual.
TEST_F(Poller, Ipv6RecordsAreNeverResolvedNorConnected) {
    struct Seen {
        std::mutex m;
        std::vector<std::string> resolved, opened;
    };
    auto seen = std::make_shared<Seen>();
    hooks.resolve = [seen](const std::string& name, std::string&, std::string& reason) {
        std::lock_guard lock(seen->m);
        seen->resolved.push_back(name);
        reason = "name not found";
        return false;
    };
    // Nothing is connected at all: every exchange ends before a socket exists.
    hooks.open = [seen](const std::string& host, const std::string& address, const std::string&,
                        std::string& reason) -> kiv_listing* {
        std::lock_guard lock(seen->m);
        seen->opened.push_back(host + " at " + address);
        reason = "counted";
        return nullptr;
    };
    add("::1", "17017", "loop six");
    add("[2001:db8::1]", "17017", "six");
    add("2001:db8::2", "17017", "six again");
    add("127.0.0.1", "17017", "four");
    start();
    // Each pass offers every record: by the third exchange of the IPv4 record the IPv6
    // ones have been passed over twice.
    ASSERT_TRUE(eventually([&](auto&) {
        std::lock_guard lock(seen->m);
        return seen->opened.size() >= 3;
    }));
    stop();
    std::lock_guard lock(seen->m);
    EXPECT_TRUE(seen->resolved.empty());
    for (const auto& opened : seen->opened) EXPECT_EQ(opened, "127.0.0.1 at 127.0.0.1");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(servers[i].status, Status::Offline) << servers[i].name;
        EXPECT_EQ(servers[i].reason, "IPv6 addresses are not supported") << servers[i].name;
        EXPECT_EQ(servers[i].updated, std::chrono::steady_clock::time_point{}) << "no exchange result was stored";
    }
    EXPECT_EQ(servers[3].reason, "counted");
}

const std::string kTlsDir = CARVELL_TEST_DATA "/tls/";

// A healthy TLS server that writes a 30 KB listing in 1 KB records is listed whole, well
// within the limit: every record already there is read at once.
TEST_F(Poller, SmallTlsRecordsArriveWholeWithinTheLimit) {
    testnet::set_env("SSL_CERT_FILE", (kTlsDir + "ca.pem").c_str());
    const std::filesystem::path dir = make_temp_dir("carvell-poller.");
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path icon = dir / "icon.bin";
    {
        std::ofstream out(icon, std::ios::binary);
        for (int i = 0; i < 30 * 1024; ++i) out.put(static_cast<char>(i * 7));
    }
    RefServer server({"--tls-cert", kTlsDir + "server.pem", "--tls-key", kTlsDir + "server.key", "--icon",
                      icon.string(), "--chunk-bytes", "1024"});
    ASSERT_FALSE(server.port().empty()) << server.output();
    timing = PollTiming{};
    add("127.0.0.1", server.port(), "T");
    start();
    // Online at the first exchange whose roots were in (they may take longer than one limit).
    const bool online = eventually([](auto& s) { return s[0].status == Status::Online; }, 30s);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(online);
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].status, Status::Online) << servers[0].reason;
    EXPECT_EQ(servers[0].image.icon_bytes, 30u * 1024u);
}

// The latency shown is the query's round trip: a server that answers 150 ms after the
// request shows about 150 ms, not the loop's waits on top. Three such servers at once,
// judged by the quickest, so one stall of a loaded machine does not decide.
TEST_F(Poller, LatencyIsTheQueryRoundTrip) {
    std::vector<std::unique_ptr<RefServer>> delayed;
    timing = PollTiming{};
    for (const char* name : {"L1", "L2", "L3"}) {
        delayed.push_back(std::make_unique<RefServer>(std::vector<std::string>{"--delay-ms", "150"}));
        add("127.0.0.1", delayed.back()->port(), name);
    }
    start();
    ASSERT_TRUE(eventually([](auto& s) {
        return std::all_of(s.begin(), s.end(), [](const Server& x) { return x.status == Status::Online; });
    }));
    std::lock_guard lock(mutex);
    int quickest = INT_MAX;
    for (const Server& s : servers) {
        EXPECT_GE(s.latency_ms, 150) << s.name;
        quickest = std::min(quickest, s.latency_ms);
    }
    RecordProperty("latency_ms", quickest);  // in the XML report, beside the 150 ms delay
    EXPECT_LT(quickest, 250);  // was 500 and more when the loop's sleeps counted
}

// The exchange over a scripted transport: the poller's bookkeeping without sockets.
struct ScriptedServer {
    std::vector<unsigned char> bytes;  // what the server sends, all of it at once
    std::size_t pos = 0;
    bool connected = true;
};

std::vector<unsigned char> scripted_exchange(std::uint16_t players) {
    auto u32 = [](std::vector<unsigned char>& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    std::vector<unsigned char> first = {0, 0, 0, 0, 1, 0};
    u32(first, 11);
    for (char c : std::string("1.0")) first.push_back(static_cast<unsigned char>(c));
    first[0] = static_cast<unsigned char>(first.size());
    std::vector<unsigned char> listing = {0, 0, 0, 0, 2};
    for (const char* text : {"Name", "Info", "News"}) {
        for (const char* p = text; *p; ++p) listing.push_back(static_cast<unsigned char>(*p));
        listing.push_back(0);
    }
    u32(listing, 0);
    listing.push_back(static_cast<unsigned char>(players));
    listing.push_back(static_cast<unsigned char>(players >> 8));
    listing.push_back(64);
    listing.push_back(0);
    listing[0] = static_cast<unsigned char>(listing.size());
    first.insert(first.end(), listing.begin(), listing.end());
    return first;
}

int scripted_connected(void* io, char*, std::size_t) { return static_cast<ScriptedServer*>(io)->connected ? 1 : 0; }
long scripted_recv(void* io, void* buf, std::size_t len, char*, std::size_t) {
    auto* s = static_cast<ScriptedServer*>(io);
    if (s->pos == s->bytes.size()) return KIV_IO_AGAIN;
    // The first message alone, then the listing: as a server that waits for the request.
    const std::size_t first = s->bytes[0];
    const std::size_t end = s->pos < first ? first : s->bytes.size();
    const std::size_t n = std::min(len, end - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, n);
    s->pos += n;
    return static_cast<long>(n);
}
long scripted_send(void*, const void*, std::size_t len, char*, std::size_t) { return static_cast<long>(len); }
void scripted_close(void*) {}
const kiv_transport kScripted = {scripted_connected, scripted_recv, scripted_send, scripted_close};

TEST_F(Poller, ManyRecordsOverAScriptedTransport) {
    // Address by record: "10.0.0.N" answers with N players; "10.0.1.N" never connects.
    auto fakes = std::make_shared<std::map<std::string, ScriptedServer>>();
    hooks.open = [fakes](const std::string& host, const std::string&, const std::string&, std::string&) {
        ScriptedServer& fake = (*fakes)[host];
        fake.pos = 0;
        fake.connected = host.rfind("10.0.0.", 0) == 0;
        fake.bytes = scripted_exchange(static_cast<std::uint16_t>(std::stoi(host.substr(7))));
        return kivCreateListingOver(&kScripted, &fake, nullptr);
    };
    timing.time_limit = 300ms;
    timing.max_in_flight = 8;  // fewer than the records: the rest wait for room
    for (int i = 0; i < 20; ++i) add("10.0.0." + std::to_string(i), "17017", "live");
    for (int i = 0; i < 4; ++i) add("10.0.1." + std::to_string(i), "17017", "dead");
    start();
    ASSERT_TRUE(eventually([](auto& s) {
        for (auto& r : s)
            if (r.status == Status::Unknown) return false;
        return true;
    }));
    stop();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE(servers[i].ip);
        if (i < 20) {
            EXPECT_EQ(servers[i].status, Status::Online);
            EXPECT_EQ(servers[i].players, std::to_string(i));
            EXPECT_EQ(servers[i].desc, "Info");
        } else {
            EXPECT_EQ(servers[i].status, Status::Offline);
            EXPECT_EQ(servers[i].reason, "timed out");
        }
    }
}

TEST(PollerLimits, InFlightFollowsTheDescriptorLimit) {
    EXPECT_EQ(in_flight_limit(256, 1024), 256u);
    EXPECT_EQ(in_flight_limit(256, 200), 136u);
    EXPECT_EQ(in_flight_limit(256, 10), 1u);
}

// A log sink that holds every writer until it is opened, like a console paused by a
// selection or Ctrl+S.
class GateSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    bool waitUntilEntered(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_gate_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_entered; });
    }
    void open() {
        std::lock_guard lock(m_gate_mutex);
        m_open = true;
        m_cv.notify_all();
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        std::unique_lock lock(m_gate_mutex);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_open; });
    }
    void flush_() override {}

private:
    std::mutex m_gate_mutex;
    std::condition_variable m_cv;
    bool m_entered = false;
    bool m_open = false;
};

// True when the mutex can be taken within the limit.
bool lock_free_within(std::recursive_mutex& mutex, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (mutex.try_lock()) {
            mutex.unlock();
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Every outcome is logged; none of them may keep the records locked while the console blocks.
TEST_F(Poller, ABlockedConsoleNeverHoldsTheRecordLock) {
    RefServer answering({"--players", "4"});
    const std::string ports[] = {answering.port(), std::to_string(testnet::closed_port())};
    const char* hosts[] = {"127.0.0.1", "127.0.0.1", "no-such-host.invalid"};
    for (std::size_t i = 0; i < std::size(hosts); ++i) {
        SCOPED_TRACE(i);
        exit = false;
        servers.clear();
        add(hosts[i], i < 2 ? ports[i] : "17017", "X");
        auto sink = std::make_shared<GateSink>();
        auto saved = logger::g_logger;
        logger::g_logger = std::make_shared<spdlog::logger>("gate", sink);
        logger::g_logger->set_level(spdlog::level::debug);
        start();
        const bool entered = sink->waitUntilEntered(8s);
        const bool free = entered && lock_free_within(mutex, 1s);
        sink->open();
        stop();
        logger::g_logger = saved;
        ASSERT_TRUE(entered) << "nothing was logged";
        EXPECT_TRUE(free) << "the poller holds the record lock while it logs";
    }
}

TEST(ServerText, BoundedAndWellFormed) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"plain text", 100, "plain text"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", 100, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
        {"a\xff" "b\xc0\xaf" "c", 100, "a?b??c"},         // stray and overlong bytes
        {"\xed\xa0\x80x", 100, "???x"},                    // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", 100, "????"},                // past U+10FFFF
        {"abc\xe2\x82", 100, "abc??"},                      // cut short
        {"abcdef", 4, "abcd"},                              // the limit
        {"ab\xc3\xa9", 3, "ab?"},                           // the limit splits a character
    };
    for (const auto& c : cases) EXPECT_EQ(server_text(c.in.c_str(), c.limit), c.out) << c.in;
    EXPECT_EQ(server_text(nullptr, 10), "");
    // Text without a terminator inside the limit is read only up to the limit.
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(server_text(unterminated, sizeof unterminated), "wxyz");
}

TEST(PollerCopy, ServerTextsAreWellFormedAndTheNewsIsKept) {
    kiv_listing listing{};
    char info[] = "desc \xff";
    char news[] = "news \xc3";
    std::strcpy(listing.netver, "1.\xfe");
    listing.info = info;
    listing.news = news;
    Server s;
    copy_listing_into_server(listing, s);
    EXPECT_EQ(s.desc, "desc ?");
    EXPECT_EQ(s.news, "news ?");
    EXPECT_EQ(s.netver, "1.?");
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

    // The same icon stored twice keeps its generation (a refused icon stays refused);
    // other bytes move it on.
    char png[] = "\x89PNG-ish bytes";
    listing.icon = png;
    listing.icon_bytes = sizeof png;
    copy_listing_into_server(listing, s);
    const auto first = s.image.icon_generation;
    EXPECT_GT(first, 0u);
    copy_listing_into_server(listing, s);
    EXPECT_EQ(s.image.icon_generation, first);
    png[1] = 'Q';
    copy_listing_into_server(listing, s);
    EXPECT_GT(s.image.icon_generation, first);
}

}  // namespace
