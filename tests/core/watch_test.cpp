// Watching servers: the edges worth a call, as a table, and the entry's "watch" member
// through a real file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "carvell/core/config_file.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/watch.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One result of the table: what the listing said, when, and what it should make.
struct Step {
    bool online;
    // Counts stay text, as the listing gives them, so a row can hold "?" or a number too large to
    // read.
    const char* players;
    const char* limit;
    // Measured from the start of the case, not from the step before.
    watch::Clock::duration at;
    // With 0 the members below are not compared, so such rows leave them out.
    int events;  // 0 or 1
    watch::EventKind kind = watch::EventKind::CameOnline;
    bool notify = true;
    bool join = false;
};

// One server's history: the flags (online, then slot) and the join wish hold for all of its steps.
struct Case {
    const char* name;
    watch::Flags flags;
    bool join;
    std::vector<Step> steps;
};

using K = watch::EventKind;

// The first result only sets the baseline, though a full server seen first does count as full.
// Full means players at or above a readable limit, so 9 of 8 is still full. In the flapping row
// the call at 4s silences the edge at 12s, and 64s is exactly 60s after that call, so it is
// announced again. The silenced edge does not restart the minute: counted from 12s, only 52s would
// have passed. A join ignores this limit, so at 8s the event arrives with notify false and join
// true.
const Case kCases[] = {
    {"first result is no event", {true, true}, false, {{true, "1", "8", 0s, 0}}},
    {"offline then online", {true, false}, false, {{false, "?", "?", 0s, 0}, {true, "1", "8", 4s, 1, K::CameOnline}}},
    {"online stays online", {true, false}, false, {{true, "1", "8", 0s, 0}, {true, "2", "8", 4s, 0}}},
    {"online unwatched: nothing", {false, false}, false, {{false, "?", "?", 0s, 0}, {true, "1", "8", 4s, 0}}},
    {"full then free", {false, true}, false, {{true, "8", "8", 0s, 0}, {true, "7", "8", 4s, 1, K::SlotFree}}},
    {"full then still full", {false, true}, false, {{true, "8", "8", 0s, 0}, {true, "9", "8", 4s, 0}}},
    {"free then full then free", {false, true}, false,
     {{true, "7", "8", 0s, 0}, {true, "8", "8", 4s, 0}, {true, "7", "8", 8s, 1, K::SlotFree}}},
    {"full then offline: no slot", {false, true}, false, {{true, "8", "8", 0s, 0}, {false, "?", "?", 4s, 0}}},
    {"unknown limit is never full", {false, true}, false, {{true, "8", "?", 0s, 0}, {true, "1", "?", 4s, 0}}},
    {"full server seen first is full", {false, true}, false, {{true, "8", "8", 0s, 0}, {true, "0", "8", 4s, 1, K::SlotFree}}},
    {"flapping announced once a minute", {true, false}, false,
     {{false, "?", "?", 0s, 0},
      {true, "1", "8", 4s, 1, K::CameOnline},
      {false, "?", "?", 8s, 0},
      {true, "1", "8", 12s, 0},
      {false, "?", "?", 16s, 0},
      {true, "1", "8", 64s, 1, K::CameOnline}}},
    {"join without a call", {false, false}, true,
     {{true, "8", "8", 0s, 0}, {true, "7", "8", 4s, 1, K::SlotFree, false, true}}},
    {"join is not held back by a recent call", {true, true}, true,
     {{false, "?", "?", 0s, 0},
      {true, "8", "8", 4s, 1, K::CameOnline},
      {true, "7", "8", 8s, 1, K::SlotFree, false, true}}},
    {"hostile counts are not full", {false, true}, false,
     {{true, "-8", "-8", 0s, 0}, {true, "99999999999999999999", "8", 4s, 0}, {true, "1", "8", 8s, 0}}},
};

class Edges : public ::testing::TestWithParam<Case> {};

// Feeds a row's steps in order to a single detector, because each event depends on what the
// earlier steps left in it.
TEST_P(Edges, MakeTheRightEvents) {
    const Case& c = GetParam();
    watch::EdgeDetector detector;
    // A made-up time keeps the run independent of the real clock. It lies far from the clock's
    // zero, so a default time_point cannot pass for a call made within the last minute.
    const auto start = watch::Clock::time_point{} + 1000h;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        watch::Observation seen{7, s.online, s.players, s.limit, c.flags, c.join, "Name", "10.0.0.1", "17017"};
        const auto events = detector.observe(seen, start + s.at);
        // Must be an ASSERT: the checks below read events[0].
        ASSERT_EQ(static_cast<int>(events.size()), s.events) << "step " << i;
        if (events.empty()) continue;
        EXPECT_EQ(events[0].kind, s.kind) << "step " << i;
        EXPECT_EQ(events[0].notify, s.notify) << "step " << i;
        EXPECT_EQ(events[0].join, s.join) << "step " << i;
        EXPECT_EQ(events[0].id, 7u);
        EXPECT_EQ(events[0].name, "Name");
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// "full then free" becomes "full_then_free". Two case names that differ only in punctuation would
// collide. The cast is needed because isalnum is undefined for negative char values.
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
    std::string name;
    for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Edges, ::testing::ValuesIn(kCases), case_name);

// Interleaves two servers through one detector. Only the first changes, so an event for the second
// at 4s would mean that their states are mixed up by id.
TEST(Edges, ServersAreFollowedApart) {
    watch::EdgeDetector detector;
    const auto now = watch::Clock::time_point{} + 1000h;
    watch::Observation a{1, false, "?", "?", {true, false}, false, "A", "1.1.1.1", "1"};
    watch::Observation b{2, true, "1", "8", {true, false}, false, "B", "1.1.1.2", "1"};
    EXPECT_TRUE(detector.observe(a, now).empty());
    EXPECT_TRUE(detector.observe(b, now).empty());
    a.online = true;
    EXPECT_EQ(detector.observe(a, now + 4s).size(), 1u);
    EXPECT_TRUE(detector.observe(b, now + 4s).empty());
    EXPECT_EQ(detector.tracked(), 2u);
}

// Gives each test its own folder and config file. g_servers is global to the test program, so it
// is emptied before and after to keep one test's servers out of the next.
class WatchEntry : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir("carvell_watch_");
        ASSERT_FALSE(dir.empty());
        g_servers.clear();
    }
    void TearDown() override {
        g_servers.clear();
        // TearDown also runs when the ASSERT in SetUp fails, and then there is no folder to
        // remove.
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path file() const { return dir / "launcher.config.json"; }
    // The servers text is pasted in as it stands, so it must be a JSON array. The stream is a
    // temporary that closes at the end of its statement, which puts the whole file on disk before
    // ConfigManager opens it.
    ConfigManager load(const std::string& servers) {
        std::ofstream(file(), std::ios::binary)
            << R"({"version":"1.0.0","settings":{"fullscreen":false,"skip_intro":false},)"
            << R"("directories":{"steam":{"path":"/s"},"game":{"path":"/g"}},"servers":)" << servers << "}";
        return ConfigManager(file().string());
    }
    // Parses the file directly instead of asking ConfigManager, so the tests see what was really
    // written.
    json saved_entry() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str())["servers"][0];
    }
    fs::path dir;
};

TEST_F(WatchEntry, AnOlderEntryLoadsUnwatchedAndIsWrittenWithoutTheMember) {
    ConfigManager config = load(R"([{"name":"A","ip":"1.1.1.1","port":"1"}])");
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_FALSE(g_servers[0].watch.any());
    // Storing cleared flags succeeds, but adds no member to an entry that never had one.
    EXPECT_TRUE(watch::store_flags(config, "1.1.1.1", "1", {}));
    ASSERT_TRUE(write_config_at_exit(config));
    EXPECT_EQ(saved_entry(), json::parse(R"({"name":"A","ip":"1.1.1.1","port":"1"})"));
}

TEST_F(WatchEntry, FlagsRoundTripAndKeepTheEntrysMembers) {
    ConfigManager config = load(R"([{"name":"A","ip":"1.1.1.1","port":"1","extra":[1]}])");
    read_config_into_state(config);
    ASSERT_TRUE(watch::store_flags(config, "1.1.1.1", "1", {true, false}));
    ASSERT_TRUE(write_config_at_exit(config));
    // Comparing the whole entry also proves that "extra", which the flags do not concern,
    // survives.
    EXPECT_EQ(saved_entry(),
              json::parse(R"({"name":"A","ip":"1.1.1.1","port":"1","extra":[1],"watch":{"online":true,"slot":false}})"));
    // Emptied so that the flags checked next can only have come from the file.
    g_servers.clear();
    ConfigManager again(file().string());
    read_config_into_state(again);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_TRUE(g_servers[0].watch.online);
    EXPECT_FALSE(g_servers[0].watch.slot);
    // Cleared again: the member stays, saying so.
    ASSERT_TRUE(watch::store_flags(again, "1.1.1.1", "1", {}));
    ASSERT_TRUE(write_config_at_exit(again));
    EXPECT_EQ(saved_entry()["watch"], json::parse(R"({"online":false,"slot":false})"));
}

TEST_F(WatchEntry, WrongTypesAreReadAsUnsetAndKept) {
    // No value is coerced: the number 1 and the string "yes" do not count as true.
    const char* hostile[] = {R"("watch":5)", R"("watch":"online")", R"("watch":[true,true])", R"("watch":null)",
                             R"("watch":{"online":1,"slot":"yes"})", R"("watch":{"online":{"x":true},"slot":null})"};
    for (const char* member : hostile) {
        g_servers.clear();
        const std::string entry = std::string(R"([{"name":"A","ip":"1.1.1.1","port":"1",)") + member + "}]";
        ConfigManager config = load(entry);
        read_config_into_state(config);
        ASSERT_EQ(g_servers.size(), 1u) << member;
        EXPECT_FALSE(g_servers[0].watch.any()) << member;
        // Saved without store_flags: loading a wrong type and writing the config must leave it as
        // it was, even a null.
        ASSERT_TRUE(write_config_at_exit(config));
        EXPECT_EQ(saved_entry(), json::parse(entry)[0]) << member;
    }
}

// Unlike plain loading, an explicit choice overwrites the bad value with a complete object holding
// both members.
TEST_F(WatchEntry, ThePlayersChoiceReplacesAWrongType) {
    ConfigManager config = load(R"([{"name":"A","ip":"1.1.1.1","port":"1","watch":"x"}])");
    read_config_into_state(config);
    ASSERT_TRUE(watch::store_flags(config, "1.1.1.1", "1", {false, true}));
    ASSERT_TRUE(write_config_at_exit(config));
    EXPECT_EQ(saved_entry()["watch"], json::parse(R"({"online":false,"slot":true})"));
}

// Flags are stored in the entry matching the ip and port; with none there, the call returns false.
TEST_F(WatchEntry, AServerWithoutAnEntryIsRefused) {
    ConfigManager config = load(R"([])");
    read_config_into_state(config);
    EXPECT_FALSE(watch::store_flags(config, "1.1.1.1", "1", {true, true}));
}

}  // namespace
