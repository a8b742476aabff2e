// The listing poller against the reference server: results follow their records by
// identity while records come and go, failures turn records Offline, and exit is quick.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "kivlist.h"
#include "logger.hpp"
#include "poller.hpp"
#include "ref_server.hpp"
#include "test_net.hpp"

namespace {

using namespace std::chrono_literals;

// Short timings, so that several polls fit within the default eight seconds of eventually().
const PollTiming kFast{300ms, 5ms, 10ms, 1000ms};

// The test thread and the poller share servers under the mutex and exit as an atomic flag. The
// poller works on references to these members, so it must be joined before the fixture is
// destroyed.
class Poller : public ::testing::Test {
protected:
    // Call this only when no earlier thread is left to join: assigning over a joinable std::thread
    // terminates the program.
    void start() {
        thread = std::thread([this] { poll_servers(servers, mutex, exit, timing); });
    }
    // Runs after a failed ASSERT as well, so a test may leave early without joining the poller.
    void TearDown() override { stop(); }
    // Can be called twice, as joinable() is false after the first join. The flag stays true, so a
    // test that starts again must clear it.
    void stop() {
        exit = true;
        if (thread.joinable()) thread.join();
    }
    // May be called while the poller runs. The push can move every record, so pointers into the
    // vector do not survive it.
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
                // The inner scope releases the lock before the sleep; otherwise the poller could
                // hardly get in to store the result being waited for.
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
    // Must no longer be joinable when the fixture goes away, which stop() ensures.
    std::thread thread;
};

// Binary mode keeps line-end translation on Windows from changing the icon bytes. A file that
// cannot be opened gives an empty vector.
std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kIcon = CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png";

TEST_F(Poller, RecordTurnsOnlineWithItsFieldsThenOfflineWhenTheServerStops) {
    RefServer server({"--name", "Harbour", "--description", "Desc ## 100%", "--players", "12", "--max-players", "32",
                      "--version", "11", "--netver", "1.2.3", "--icon", kIcon, "--news", "Season 3 starts soon"});
    ASSERT_FALSE(server.port().empty());
    add("127.0.0.1", server.port(), "mine");
    {
        std::lock_guard lock(mutex);
        // Set beforehand so that the empty reason checked later proves a success clears an old
        // failure.
        servers[0].reason = "an earlier failure";
    }
    // Taken before the poller starts, so a later update time must come from this run.
    const auto started = std::chrono::steady_clock::now();
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Online; }));
    {
        std::lock_guard lock(mutex);
        const Server& s = servers[0];
        // The server calls itself Harbour, but the name given to the record is kept.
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
        // The sizes must agree first, because the three-iterator std::equal below would otherwise
        // read past the stored icon.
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

// The list keeps two records while their places change. From [A, B], round 0 gives [B, A], round 1
// [A, B], round 2 [B, C] and round 3 [C, A]. A result stored by its old index would land on the
// wrong record, which the distinct player counts reveal.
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
        // A short pause lets polls begin between changes, so that some may still be under way when
        // the records move.
        std::this_thread::sleep_for(30ms);
    }
    // Waits until the records left after the last round have an answer, so that the counts below
    // are not read from one still unpolled.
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
    // The .invalid domain is reserved and never resolves, so this fails at the name lookup, before
    // any connection.
    add("no-such-host.invalid", "17017", "N");
    {
        std::lock_guard lock(mutex);
        // Starting from Online makes the Offline seen below the poller's own doing.
        servers[0].status = Status::Online;
    }
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(servers[0].reason, "name not found");
    // A default time point means never updated; a failure must stamp the record too, and set the
    // latency to -1.
    EXPECT_NE(servers[0].updated, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(servers[0].latency_ms, -1);
}

TEST_F(Poller, RefusedPortTurnsOfflineWithAReason) {
    // The lookup succeeds here and the connection fails, a different path from the unresolvable
    // name above.
    add("127.0.0.1", std::to_string(testnet::closed_port()), "R");
    start();
    ASSERT_TRUE(eventually([](auto& s) { return s[0].status == Status::Offline; }));
    std::lock_guard lock(mutex);
    EXPECT_FALSE(servers[0].reason.empty());
    EXPECT_NE(servers[0].updated, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(servers[0].latency_ms, -1);
}

TEST_F(Poller, StalledExchangeFailsAtItsTimeLimitAndExitIsQuick) {
    // The system completes the connection, so neither lookup nor connect fails; only the time
    // limit can end this exchange.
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
    // Measures the join as well as the flag, so the poller has to abandon a stalled exchange
    // rather than wait for it to end.
    const auto before = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

// A log sink that holds every writer until it is opened, like a console paused by a
// selection or Ctrl+S.
class GateSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Returns true at once if a writer came in earlier, since the flag is tested before waiting,
    // and false when the limit passes first.
    bool waitUntilEntered(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_gate_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_entered; });
    }
    // Opens the gate for good: the blocked writer continues and later messages pass straight
    // through.
    void open() {
        std::lock_guard lock(m_gate_mutex);
        m_open = true;
        m_cv.notify_all();
    }

protected:
    // The base class calls this with its own mutex held, so further writers queue behind the
    // first. The gate has a separate mutex, which the wait releases, so open() can get in while a
    // writer is blocked.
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
        // The caller must not own the mutex already, because a recursive mutex lets its owner lock
        // it again and the test would prove nothing.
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
    // One host per outcome: an answer, a refused connection and a failed lookup. The last never
    // reaches a port, so it has no entry in ports.
    const char* hosts[] = {"127.0.0.1", "127.0.0.1", "no-such-host.invalid"};
    for (std::size_t i = 0; i < std::size(hosts); ++i) {
        SCOPED_TRACE(i);
        // The stop() of the previous round left the flag set, and a new poller would exit at once.
        // No thread runs at this point, so the list can be cleared without the lock.
        exit = false;
        servers.clear();
        add(hosts[i], i < 2 ? ports[i] : "17017", "X");
        auto sink = std::make_shared<GateSink>();
        // The logger is swapped only while no poller runs. It is put back before the ASSERT below,
        // which would otherwise leave the test with the gate still installed.
        auto saved = logger::g_logger;
        logger::g_logger = std::make_shared<spdlog::logger>("gate", sink);
        // A new spdlog logger drops messages below info, so debug ones would never reach the gate.
        logger::g_logger->set_level(spdlog::level::debug);
        start();
        const bool entered = sink->waitUntilEntered(8s);
        // Tried while the writer is still held in the sink, which is the moment that matters. If
        // nothing was logged, the one-second try is skipped.
        const bool free = entered && lock_free_within(mutex, 1s);
        // Must come before stop(), or the join would wait forever for a thread blocked in the
        // sink.
        sink->open();
        stop();
        logger::g_logger = saved;
        ASSERT_TRUE(entered) << "nothing was logged";
        EXPECT_TRUE(free) << "the poller holds the record lock while it logs";
    }
}

// Each bad byte becomes its own question mark, so the two bytes of an overlong form give two. The
// limit counts input bytes: with 3, the text a, b, C3, A9 is cut after C3, and that lone lead byte
// turns into "?".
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
    // A missing text is treated as an empty one.
    EXPECT_EQ(server_text(nullptr, 10), "");
    // Text without a terminator inside the limit is read only up to the limit.
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(server_text(unterminated, sizeof unterminated), "wxyz");
}

TEST(PollerCopy, ServerTextsAreWellFormedAndTheNewsIsKept) {
    kiv_listing listing{};
    char info[] = "desc \xff";
    char news[] = "news \xc3";
    // netver is an array inside the listing and is filled in place, while info and news are
    // pointers to the local buffers, which must stay alive during the copy.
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
    // Zeroed fields leave the pointers null and the counts 0, so the test also covers a listing
    // without news or icon.
    kiv_listing listing{};
    listing.version = -5;
    listing.players = 0;
    listing.max_players = 0;
    char info[] = "Unsupported server version.";
    listing.info = info;
    Server s;
    copy_listing_into_server(listing, s);
    // A negative version is shown as "?", whereas zero players is a real value and stays "0".
    EXPECT_EQ(s.version, "?");
    EXPECT_EQ(s.players, "0");
    EXPECT_EQ(s.max_players, "0");
    EXPECT_EQ(s.netver, "?");
    EXPECT_EQ(s.desc, "Unsupported server version.");
    // A server that answers counts as Online even when its version is not supported.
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
    // Pointer and length stay the same and one byte differs, so the change is found only by
    // comparing contents with a copy the record holds itself.
    png[1] = 'Q';
    copy_listing_into_server(listing, s);
    EXPECT_GT(s.image.icon_generation, first);
}

}  // namespace
