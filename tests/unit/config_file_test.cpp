// Reading launcher.config.json into the launcher state, writing it back, and finding
// a record's entry.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config_file.hpp"
#include "config_test_support.hpp"
#include "ui/panel_logic.hpp"
#include "logger.hpp"
#include "state.hpp"
#include "utils/password.hpp"

namespace {

namespace fs = std::filesystem;

// Captures the launcher's log lines (message text only) for one test.
class LogCapture {
public:
    // Puts a logger that writes to m_stream in place of the global one. The pattern gives lines
    // such as "error|text", and the debug level keeps the lowest messages the tests compare.
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
        sink->set_pattern("%l|%v");
        logger::g_logger = std::make_shared<spdlog::logger>("TEST", sink);
        logger::g_logger->set_level(spdlog::level::debug);
    }
    // The logger writes to m_stream, so it is released before that member is destroyed. Tests
    // without a capture then run with no logger set.
    ~LogCapture() { logger::g_logger.reset(); }
    // Returns the lines logged since construction and consumes nothing, so it can be called
    // repeatedly.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(m_stream.str());
        for (std::string line; std::getline(in, line);) {
            // spdlog ends lines with CR LF on Windows, and getline removes only the LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
        }
        return out;
    }

private:
    std::ostringstream m_stream;
};

// Gives each test its own folder with its own launcher.config.json, and clears the globals that
// read_config_into_state fills, both before and after the test.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("carvell_cfg_" + std::to_string(std::rand()));
        fs::create_directories(dir);
        // Has to come before any password is protected, so that data kept under the user's data
        // folder lands in the scratch folder and is removed with it.
        testing_key_home();
        reset_state();
    }
    void TearDown() override {
        reset_state();
        fs::remove_all(dir);
    }
    void testing_key_home() {
#ifndef _WIN32
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
#endif
    }
    // Also called inside tests that load several configs, where it stands for a fresh start of the
    // launcher; otherwise records of the earlier load would remain in g_servers.
    static void reset_state() {
        g_servers.clear();
        g_selected_server_index = -1;
        g_selected_config_server_index = -1;
        g_fullscreen = g_skip_intro = false;
        steam_path.clear();
        game_path.clear();
    }
    fs::path file() const { return dir / "launcher.config.json"; }
    ConfigManager load(const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, before
        // ConfigManager opens the file. Binary mode keeps the bytes as given, so read_file can be
        // compared with the input exactly.
        std::ofstream(file(), std::ios::binary) << text;
        return ConfigManager(file().string());
    }
    std::string read_file() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
};

// Members without the surrounding braces, so doc can append the servers and tests can build a
// config that has none. The version comes first, which OutdatedVersionWarnsAndIsKept relies on
// when it replaces the first "1.0.0".
const char* kHeader = R"("version":"1.0.0","settings":{"fullscreen":true,"skip_intro":false},)"
                      R"("directories":{"steam":{"path":"/opt/steam"},"game":{"path":"/games/carvell"}})";

// Pastes the servers value in unchecked, so tests can pass an object or a string as well as an
// array.
std::string doc(const std::string& servers) { return std::string("{") + kHeader + ",\"servers\":" + servers + "}"; }

TEST_F(ConfigFile, ReadsOptionsFoldersAndServersInOrder) {
    LogCapture log;
    ConfigManager config = load(doc(R"([{"name":"A","ip":"1.1.1.1","port":"1"},
        {"name":"A again","ip":"1.1.1.1","port":"1"},{"name":"B","ip":"1.1.1.1","port":"2"}])"));
    read_config_into_state(config);
    EXPECT_TRUE(g_fullscreen);
    EXPECT_FALSE(g_skip_intro);
    EXPECT_EQ(steam_path, fs::path("/opt/steam"));
    EXPECT_EQ(game_path, fs::path("/games/carvell"));
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[0].name, "A");
    EXPECT_EQ(g_servers[1].name, "B");
    // The last record loaded ends up selected: two records, so index 1.
    EXPECT_EQ(g_selected_server_index, 1);
    for (const auto& s : g_servers) {
        EXPECT_EQ(s.players, "?");
        EXPECT_EQ(s.max_players, "?");
        EXPECT_EQ(s.version, "?");
        EXPECT_EQ(s.netver, "?");
        EXPECT_EQ(s.status, Status::Unknown);
    }
    // This index counts config entries, not loaded records. The skipped duplicate still occupies
    // entry 1, so B is entry 2 although it is g_servers[1].
    EXPECT_EQ(find_server_index_by_ip(config, "1.1.1.1", "2"), 2);
    const std::vector<std::string> expected = {
        "debug|Loading servers from config...",
        "debug|Added server 1.1.1.1:1 from config",
        "error|Duplicate servers in config. This will hammer the server! Skipping 1.1.1.1:1",
        "debug|Added server 1.1.1.1:2 from config",
    };
    // Compares the whole log, so an extra, missing or reordered message fails the test too.
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(ConfigFile, EntryDefaults) {
    ConfigManager config = load(doc(R"([{}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, "New server");
    EXPECT_EQ(g_servers[0].ip, "127.0.0.1");
    EXPECT_EQ(g_servers[0].port, "17017");
    EXPECT_EQ(find_server_index_by_ip(config, "127.0.0.1", "17017"), 0);
}

TEST_F(ConfigFile, ServersThatAreNotAUsableArrayLoadNothing) {
    // An empty array, an object and a string are all passed over silently; not even the loading
    // message is logged.
    for (const char* servers : {"[]", "{}", "\"x\""}) {
        reset_state();
        LogCapture log;
        ConfigManager config = load(doc(servers));
        read_config_into_state(config);
        EXPECT_TRUE(g_servers.empty()) << servers;
        EXPECT_EQ(g_selected_server_index, -1);
        EXPECT_TRUE(log.lines().empty()) << servers;
    }
    reset_state();
    // Here the servers key is absent altogether, which also has to leave the list empty.
    ConfigManager config = load(std::string("{") + kHeader + "}");
    read_config_into_state(config);
    EXPECT_TRUE(g_servers.empty());
}

TEST_F(ConfigFile, MistypedEntriesAreSkippedWithOneLine) {
    LogCapture log;
    // Six entries have a wrong type, in the entry itself, name, ip, account, username and password
    // in turn. Only the seventh loads, which shows that a bad entry does not stop the reading of
    // later ones.
    ConfigManager config = load(doc(R"([5, {"name":3}, {"ip":["x"]}, {"account":"x"},
        {"account":{"username":1}}, {"account":{"password":false}}, {"name":"ok","ip":"2.2.2.2"}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, "ok");
    auto lines = log.lines();
    int skipped = 0;
    // Counts lines with this prefix; six bad entries have to give exactly six, so no entry is
    // reported twice.
    for (const auto& line : lines) skipped += line.rfind("error|Skipping server entry", 0) == 0;
    EXPECT_EQ(skipped, 6);
}

TEST_F(ConfigFile, MissingOrMistypedRequiredKeysWarnOnce) {
    LogCapture log;
    // Covers three ways to lack a value: fullscreen has the wrong type, skip_intro is absent, and
    // directories is an array, so neither path below it can be reached.
    ConfigManager config = load(R"({"version":"1.0.0","settings":{"fullscreen":"yes"},"directories":[]})");
    read_config_into_state(config);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_FALSE(g_skip_intro);
    EXPECT_TRUE(game_path.empty());
    auto lines = log.lines();
    for (const char* key : {"settings/fullscreen", "settings/skip_intro", "directories/steam/path",
                            "directories/game/path"}) {
        int count = 0;
        // The key is searched with its quotes, so a longer path that merely contains it is not
        // counted.
        for (const auto& line : lines) count += line.find(std::string("\"") + key + "\"") != std::string::npos;
        EXPECT_EQ(count, 1) << key;
    }
}

TEST_F(ConfigFile, OutdatedVersionWarnsAndIsKept) {
    LogCapture log;
    std::string text = doc("[]");
    // Replaces the five characters of the version in the header; the settings that follow are
    // unchanged.
    text.replace(text.find("1.0.0"), 5, "0.9");
    ConfigManager config = load(text);
    read_config_into_state(config);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "warning|Config version is outdated (0.9) consider updating to (1.0.0)");
    write_config_at_exit(config);
    EXPECT_EQ(json::parse(read_file())["version"], "0.9");
}

TEST_F(ConfigFile, UnknownMembersAreWrittenBackUnchanged) {
    // The insert at position 1 goes right after the opening brace, and the inserted text ends in a
    // comma, so the document stays valid JSON.
    ConfigManager config = load(doc(R"([{"name":"A","ip":"1.1.1.1","port":"1","extra":{"k":[1,2]}}])")
                                    .insert(1, R"("custom":{"z":true},)"));
    read_config_into_state(config);
    write_config_at_exit(config);
    json written = json::parse(read_file());
    EXPECT_EQ(written["custom"], json::parse(R"({"z":true})"));
    EXPECT_EQ(written["servers"][0]["extra"], json::parse(R"({"k":[1,2]})"));
}

TEST_F(ConfigFile, MissingFileStartsFromDefaultsAndIsWrittenAtExit) {
    ConfigManager config(file().string());
    read_config_into_state(config);
    EXPECT_TRUE(config.is_valid());
    EXPECT_TRUE(g_servers.empty());
    // nlohmann json turns a braced list of pairs that start with strings into an object. Setting
    // index 0 of the still empty list appends the entry.
    config.set("servers/0", json{{"name", "Added"}, {"ip", "3.3.3.3"}, {"port", "17017"}});
    write_config_at_exit(config);
    json written = json::parse(read_file());
    EXPECT_EQ(written["version"], "1.0.0");
    EXPECT_EQ(written["settings"], json::parse(R"({"fullscreen":false,"skip_intro":false})"));
    EXPECT_EQ(written["servers"][0]["name"], "Added");
}

TEST_F(ConfigFile, UnparsableFileIsLeftUntouchedWithAWarning) {
    LogCapture log;
    // The text stops after the colon, so it cannot be parsed. Writing defaults at exit would
    // destroy what the player could still repair, hence the byte-for-byte comparison below.
    ConfigManager config = load("{\"version\": ");
    read_config_into_state(config);
    write_config_at_exit(config);
    EXPECT_EQ(read_file(), "{\"version\": ");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines()[0].find("will not be saved"), std::string::npos);
}

TEST_F(ConfigFile, PlainPasswordsAreProtectedAtStartAndProtectedOnesRead) {
    LogCapture log;
    // Sealed in this test with the key in use now, so the config below holds a value that can
    // really be opened again.
    auto sealed = password::protect("s3cret two");
    ASSERT_TRUE(sealed.has_value());
    // The entries hold a plain password, a properly sealed one, and two that carry a protection
    // prefix but cannot be opened. The last two still load as records, only with an empty
    // password.
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","account":{"username":"u","password":"plain pw"}},
        {"ip":"2.2.2.2","account":{"username":"v","password":")" + *sealed + R"("}},
        {"ip":"3.3.3.3","account":{"password":"aesgcm:AAAA"}},
        {"ip":"4.4.4.4","account":{"password":"dpapi:AAAA"}}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 4u);
    // The record keeps the readable password for use in memory; only the text written to the file
    // is protected.
    EXPECT_EQ(g_servers[0].account.password, "plain pw");
    EXPECT_EQ(g_servers[0].account.username, "u");
    EXPECT_EQ(g_servers[1].account.password, "s3cret two");
    EXPECT_EQ(g_servers[2].account.password, "");
    EXPECT_EQ(g_servers[3].account.password, "");
    write_config_at_exit(config);
    const std::string text = read_file();
    // Searches the raw text instead of one member, so a plain copy left anywhere in the file would
    // be found.
    EXPECT_EQ(text.find("plain pw"), std::string::npos);
    json written = json::parse(text);
    EXPECT_TRUE(password::isProtected(written["servers"][0]["account"]["password"].get<std::string>()));
    EXPECT_EQ(password::unprotect(written["servers"][0]["account"]["password"]), "plain pw");
    // Passwords must not reach the log either, whether they were read plain or unsealed.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("plain pw"), std::string::npos);
        EXPECT_EQ(line.find("s3cret"), std::string::npos);
    }
}

TEST_F(ConfigFile, FindServerIndexByIp) {
    // Entry 1 is no object, entry 2 has a numeric ip, entry 4 has only a port, and entry 5 repeats
    // entry 0.
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","port":"1"}, 7, {"ip":5,"port":"2"},
        {"ip":"1.1.1.1","port":"2"}, {"port":"9"}, {"ip":"1.1.1.1","port":"1"}])"));
    struct Case {
        const char* ip;
        const char* port;
        int expected;
    };
    for (const Case& c : {Case{"1.1.1.1", "1", 0}, Case{"1.1.1.1", "2", 3}, Case{"127.0.0.1", "9", 4},
                          Case{"5", "2", -1}, Case{"9.9.9.9", "1", -1}}) {
        EXPECT_EQ(find_server_index_by_ip(config, c.ip, c.port), c.expected) << c.ip << ":" << c.port;
    }
    ConfigManager no_servers = load(std::string("{") + kHeader + "}");
    EXPECT_EQ(find_server_index_by_ip(no_servers, "1.1.1.1", "1"), -1);
}

TEST_F(ConfigFile, AccountsGoToTheirOwnEntries) {
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","port":"1"},{"ip":"1.1.1.1","port":"2"}])"));
    // The two entries share an address, so only the port can lead each login to its own entry.
    EXPECT_TRUE(store_account_username(config, "1.1.1.1", "2", "second"));
    EXPECT_TRUE(store_account_password(config, "1.1.1.1", "1", "pw1"));
    EXPECT_FALSE(store_account_username(config, "8.8.8.8", "1", "nobody"));
    EXPECT_EQ(config.get("servers/1/account/username"), "second");
    // Entry 0 received only a password, and a path that does not exist reads as null.
    EXPECT_EQ(config.get("servers/0/account/username"), nullptr);
    EXPECT_EQ(password::unprotect(config.get("servers/0/account/password").get<std::string>()), "pw1");
}

TEST_F(ConfigFile, AccountOfAHandEditedEntryThatCannotTakeItIsReported) {
    LogCapture log;
    // The account is a string, so a username cannot be placed inside it. The call has to return
    // false and log something instead of losing the login silently.
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","port":"1","account":"text"}])"));
    EXPECT_FALSE(store_account_username(config, "1.1.1.1", "1", "u"));
    EXPECT_FALSE(log.lines().empty());
}

// The level has to stand at the start of the line, followed by the bar; the part may be anywhere
// in the same line.
bool has_line(const std::vector<std::string>& lines, const std::string& level, const std::string& part) {
    for (const auto& line : lines)
        if (line.rfind(level + "|", 0) == 0 && line.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(ConfigFile, ADeeplyNestedFileIsReportedAndNeverOverwritten) {
    LogCapture log;
    // The brackets are balanced, so the text is valid JSON and only its depth is at issue. Code
    // that recurses once per level could exhaust the stack on 100,000 levels.
    std::string text = R"({"version":"1.0.0","servers":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ConfigManager config = load(text);
    read_config_into_state(config);
    EXPECT_TRUE(g_servers.empty());
    EXPECT_TRUE(write_config_at_exit(config)) << "skipping the write is not a failure";
    // The load kept nothing of the content, so any write at exit would lose it; the file has to
    // keep exactly its old bytes.
    EXPECT_EQ(read_file(), text);
    EXPECT_TRUE(has_line(log.lines(), "warning", "will not be saved"));
    EXPECT_TRUE(has_line(log.lines(), "warning", "levels deep"));
}

TEST_F(ConfigFile, AFailedWriteAtExitIsAnErrorAndKeepsTheFile) {
    const std::uint64_t limit = 64 * 1024;
    // Yields no value when a file size limit cannot be used in this run; the test is then skipped,
    // since it has no other way to make a write fail.
    auto available = FileSizeLimit::available(limit);
    if (!available) GTEST_SKIP() << "no file size limit is set for this run";
    LogCapture log;
    {
        // The file itself must fit before the disk "fills".
        std::ofstream(file(), std::ios::binary) << doc("[]");
    }
    ConfigManager config(file().string());
    read_config_into_state(config);
    // The name alone is twice what can be written: with 65,536 bytes available it has 131,072
    // characters, so the write is certain to run out partway.
    config.set("servers", json::parse(R"([{"ip":"1.1.1.1","name":")" + std::string(*available * 2, 'n') + R"("}])"));
    {
        // Limits the restriction to this block, so that it covers the write at exit and not the
        // checks after it.
        FileSizeLimit full(*available);
        EXPECT_FALSE(write_config_at_exit(config));
    }
    // The old content has to survive whole, so a failed save may not truncate or partly replace
    // the file.
    EXPECT_EQ(read_file(), doc("[]"));
    EXPECT_TRUE(has_line(log.lines(), "error", "Could not save launcher.config.json")) << log.lines().size();
}

#ifndef _WIN32
TEST_F(ConfigFile, AnEmptySteamFolderIsDetectedAtEveryStart) {
    const fs::path home = dir / "home";
    const fs::path steam = home / ".steam" / "steam";
    fs::create_directories(steam);
    // Copied into a string before setenv runs, because the pointer from getenv may become invalid
    // when the variable changes.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    const std::string text = R"({"version":"1.0.0","settings":{"fullscreen":false,"skip_intro":false},)"
                             R"("directories":{"steam":{"path":""},"game":{"path":""}},"servers":[]})";
    // Each pass stands for one start. load writes the empty path again, so detection has to work
    // the second time as well as the first.
    for (int start = 0; start < 2; ++start) {
        reset_state();
        ConfigManager config = load(text);
        read_config_into_state(config);
        EXPECT_EQ(steam_path, steam) << "start " << start;
        write_config_at_exit(config);
    }
    // A folder the player set is kept as it is.
    reset_state();
    ConfigManager configured = load(R"({"directories":{"steam":{"path":"/opt/my steam"}}})");
    read_config_into_state(configured);
    EXPECT_EQ(steam_path, fs::path("/opt/my steam"));
    // The environment belongs to the whole process, so later tests would otherwise look for a home
    // in the removed scratch folder.
    setenv("HOME", saved_home.c_str(), 1);
}
#endif

TEST_F(ConfigFile, LoginsAndDeletesTouchOnlyEntriesThatWereLoaded) {
    // Each leading entry is skipped at start; the record 1.1.1.1:1 comes from the last one.
    const char* skipped_entries[] = {
        R"({"ip":"1.1.1.1","port":"1","name":5})",
        R"({"ip":"1.1.1.1","port":"1","account":"text"})",
        R"({"ip":"1.1.1.1","port":"1","account":{"username":7}})",
        R"({"ip":"1.1.1.1","port":"1","account":{"password":false}})",
    };
    // The skipped entry has the same address and port as the good one. A lookup by address alone
    // would stop at index 0 and change an entry that the player never saw as a record.
    for (const char* skipped : skipped_entries) {
        reset_state();
        ConfigManager config = load(doc(std::string("[") + skipped + R"(,{"ip":"1.1.1.1","port":"1"}])"));
        read_config_into_state(config);
        ASSERT_EQ(g_servers.size(), 1u) << skipped;
        // The loader and the lookup have to agree on which entries are usable; here both pass over
        // entry 0.
        EXPECT_EQ(find_server_index_by_ip(config, "1.1.1.1", "1"), 1) << skipped;
        EXPECT_TRUE(store_account_username(config, "1.1.1.1", "1", "player")) << skipped;
        EXPECT_EQ(config.get("servers/1/account/username"), "player") << skipped;
        EXPECT_EQ(config.get("servers/0"), json::parse(skipped)) << skipped;
        int selected = 0, config_selected = 0;
        // The 0 is the record's position in g_servers, while its entry is at 1. Deleting by the
        // same index in both places would remove the skipped entry and leave the record's own
        // behind.
        panel::delete_server(config, g_servers, 0, selected, config_selected);
        EXPECT_EQ(config.get("servers"), json::parse(std::string("[") + skipped + "]")) << skipped;
    }
}

}  // namespace
