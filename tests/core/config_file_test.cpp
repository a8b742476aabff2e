// Reading launcher.config.json into the launcher state, writing it back, and finding
// a record's entry.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// posix_spawnp needs the environment passed explicitly, and the standard leaves the declaration of
// environ to the program.
extern char** environ;
#endif

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#include "carvell/core/config_file.hpp"
#include "config_test_support.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/password.hpp"
#include "carvell/core/platform/files.hpp"
#include "carvell/core/state.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;


// Captures the launcher's log lines (message text only) for one test.
class LogCapture {
public:
    LogCapture() {
        // The sink keeps a reference to m_stream, so the stream has to outlive the logger that
        // writes to it.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
        // A captured line is the level, a bar and the message, such as "debug|Loading servers from
        // config...". The prefix checks in these tests rely on that form.
        sink->set_pattern("%l|%v");
        logger::g_logger = std::make_shared<spdlog::logger>("TEST", sink);
        // A new spdlog logger starts at info level, which would drop the debug lines that tests
        // compare.
        logger::g_logger->set_level(spdlog::level::debug);
    }
    // The destructor body runs before the members are destroyed, so the logger lets go of the sink
    // while m_stream still exists. Afterwards the global is empty, so two captures should not
    // overlap: the first to end would also silence the other.
    ~LogCapture() { logger::g_logger.reset(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(m_stream.str());
        for (std::string line; std::getline(in, line);) {
            // spdlog ends its lines with CR and LF on Windows, and getline removes only the LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
        }
        return out;
    }

private:
    std::ostringstream m_stream;
};

// Loading fills global state, so the fixture clears it on both sides of a test and gives the test
// its own folder for the list and for the password key.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir("carvell_cfg_");
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
        testing_key_home();
        reset_state();
    }
    void TearDown() override {
        reset_state();
        // TearDown also runs when SetUp stopped at its assertion, and then there is no folder to
        // remove.
        if (!dir.empty()) fs::remove_all(dir);
    }
    void testing_key_home() {
#ifndef _WIN32
        // The key that protects passwords is kept below this folder, so the tests make their own
        // and leave the player's key alone.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
#endif
    }
    // Tests that load more than once call this between loads, so that records of the previous pass
    // cannot satisfy the next check.
    static void reset_state() {
        g_servers.clear();
        g_fullscreen = g_skip_intro = false;
        steam_path.clear();
        game_path.clear();
    }
    fs::path file() const { return dir / "launcher.config.json"; }
    ConfigManager load(const std::string& text) {
        // Binary mode keeps the bytes as given, which the comparisons with read_file need on
        // Windows. The temporary stream closes at the end of the statement, so the file is
        // complete before ConfigManager opens it.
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

// The members come without the outer braces, so a test can also build a document that has no
// "servers" at all.
const char* kHeader = R"("version":"1.0.0","settings":{"fullscreen":true,"skip_intro":false},)"
                      R"("directories":{"steam":{"path":"/opt/steam"},"game":{"path":"/games/carvell"}})";

std::string doc(const std::string& servers) { return std::string("{") + kHeader + ",\"servers\":" + servers + "}"; }

TEST_F(ConfigFile, ReadsOptionsFoldersAndServersInOrder) {
    LogCapture log;
    ConfigManager config = load(doc(R"([{"name":"A","ip":"1.1.1.1","port":"1"},
        {"name":"A again","ip":"1.1.1.1","port":"1"},{"name":"B","ip":"1.1.1.1","port":"2"}])"));
    // The result is an index into g_servers, here that of the last record loaded, and -1 when
    // nothing was loaded.
    const int selected = read_config_into_state(config);
    EXPECT_TRUE(g_fullscreen);
    EXPECT_FALSE(g_skip_intro);
    EXPECT_EQ(steam_path, fs::path("/opt/steam"));
    EXPECT_EQ(game_path, fs::path("/games/carvell"));
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[0].name, "A");
    EXPECT_EQ(g_servers[1].name, "B");
    EXPECT_EQ(selected, 1);
    for (const auto& s : g_servers) {
        EXPECT_EQ(s.players, "?");
        EXPECT_EQ(s.max_players, "?");
        EXPECT_EQ(s.version, "?");
        EXPECT_EQ(s.netver, "?");
        EXPECT_EQ(s.status, Status::Unknown);
    }
    // This index counts entries in the file, not records: B is record 1 but entry 2, because the
    // duplicate between them was not loaded. Code that writes to "servers/N" needs the file's
    // number.
    EXPECT_EQ(find_server_index_by_ip(config, "1.1.1.1", "2"), 2);
    const std::vector<std::string> expected = {
        "debug|Loading servers from config...",
        "debug|Added server 1.1.1.1:1 from config",
        "error|Duplicate servers in config. This will hammer the server! Skipping 1.1.1.1:1",
        "debug|Added server 1.1.1.1:2 from config",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(ConfigFile, EntryDefaults) {
    // An empty object is a usable entry. The lookup below applies the same defaults as the load,
    // so it finds the entry although the file names neither address nor port.
    ConfigManager config = load(doc(R"([{}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, "New server");
    EXPECT_EQ(g_servers[0].ip, "127.0.0.1");
    EXPECT_EQ(g_servers[0].port, "17017");
    EXPECT_EQ(find_server_index_by_ip(config, "127.0.0.1", "17017"), 0);
}

TEST_F(ConfigFile, ServersThatAreNotAUsableArrayLoadNothing) {
    // An empty array, an object and a string are all treated as a list without servers, and none
    // of them is worth a log line.
    for (const char* servers : {"[]", "{}", "\"x\""}) {
        reset_state();
        LogCapture log;
        ConfigManager config = load(doc(servers));
        EXPECT_EQ(read_config_into_state(config), -1);
        EXPECT_TRUE(g_servers.empty()) << servers;
        EXPECT_TRUE(log.lines().empty()) << servers;
    }
    reset_state();
    // Here the key is missing altogether, which has the same result.
    ConfigManager config = load(std::string("{") + kHeader + "}");
    read_config_into_state(config);
    EXPECT_TRUE(g_servers.empty());
}

TEST_F(ConfigFile, MistypedEntriesAreSkippedWithOneLine) {
    LogCapture log;
    ConfigManager config = load(doc(R"([5, {"name":3}, {"ip":["x"]}, {"account":"x"},
        {"account":{"username":1}}, {"account":{"password":false}}, {"name":"ok","ip":"2.2.2.2"}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, "ok");
    auto lines = log.lines();
    int skipped = 0;
    // rfind with position 0 is a prefix test, and its result adds 0 or 1. Of the seven entries six
    // have a wrong type somewhere; only the last one loads.
    for (const auto& line : lines) skipped += line.rfind("error|Skipping server entry", 0) == 0;
    EXPECT_EQ(skipped, 6);
}

TEST_F(ConfigFile, MissingOrMistypedRequiredKeysWarnOnce) {
    LogCapture log;
    // One document covers three ways to fail: "fullscreen" has the wrong type, "skip_intro" is
    // missing, and "directories" is an array, so that neither path below it can be reached.
    ConfigManager config = load(R"({"version":"1.0.0","settings":{"fullscreen":"yes"},"directories":[]})");
    read_config_into_state(config);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_FALSE(g_skip_intro);
    EXPECT_TRUE(game_path.empty());
    auto lines = log.lines();
    for (const char* key : {"settings/fullscreen", "settings/skip_intro", "directories/steam/path",
                            "directories/game/path"}) {
        int count = 0;
        // The key is searched with its quotes, so only a message that names exactly this key
        // counts.
        for (const auto& line : lines) count += line.find(std::string("\"") + key + "\"") != std::string::npos;
        EXPECT_EQ(count, 1) << key;
    }
}

TEST_F(ConfigFile, OutdatedVersionWarnsAndIsKept) {
    LogCapture log;
    std::string text = doc("[]");
    // The version is the first place where 1.0.0 occurs in the document, so the replacement cannot
    // hit anything else.
    text.replace(text.find("1.0.0"), 5, "0.9");
    ConfigManager config = load(text);
    read_config_into_state(config);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "warning|Config version is outdated (0.9) consider updating to (1.0.0)");
    write_config_at_exit(config);
    // The warning only advises: the old number is written back and not raised to 1.0.0.
    EXPECT_EQ(json::parse(read_file())["version"], "0.9");
}

TEST_F(ConfigFile, UnknownMembersAreWrittenBackUnchanged) {
    // The custom member is inserted at position 1, just behind the opening brace. Known and
    // unknown members live in the same document, so saving carries both.
    ConfigManager config = load(doc(R"([{"name":"A","ip":"1.1.1.1","port":"1","extra":{"k":[1,2]}}])")
                                    .insert(1, R"("custom":{"z":true},)"));
    read_config_into_state(config);
    write_config_at_exit(config);
    json written = json::parse(read_file());
    EXPECT_EQ(written["custom"], json::parse(R"({"z":true})"));
    EXPECT_EQ(written["servers"][0]["extra"], json::parse(R"({"k":[1,2]})"));
}

TEST_F(ConfigFile, MissingFileStartsFromDefaultsAndIsWrittenAtExit) {
    // No file is made here. A missing file counts as valid, unlike one that cannot be parsed, and
    // that is why the write at exit is allowed.
    ConfigManager config(file().string());
    read_config_into_state(config);
    EXPECT_TRUE(config.is_valid());
    EXPECT_TRUE(g_servers.empty());
    config.set("servers/0", json{{"name", "Added"}, {"ip", "3.3.3.3"}, {"port", "17017"}});
    write_config_at_exit(config);
    json written = json::parse(read_file());
    EXPECT_EQ(written["version"], "1.0.0");
    EXPECT_EQ(written["settings"], json::parse(R"({"fullscreen":false,"skip_intro":false})"));
    EXPECT_EQ(written["servers"][0]["name"], "Added");
}

TEST_F(ConfigFile, UnparsableFileIsLeftUntouchedWithAWarning) {
    LogCapture log;
    ConfigManager config = load("{\"version\": ");
    read_config_into_state(config);
    // Writing the defaults here would destroy a list that the player could still repair by hand,
    // so the exit write is skipped and the broken bytes stay.
    write_config_at_exit(config);
    EXPECT_EQ(read_file(), "{\"version\": ");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines()[0].find("will not be saved"), std::string::npos);
}

// The window draws record text as it is stored, so the file gives only well-formed UTF-8:
// the parser refuses a document with an ill-formed byte or a lone surrogate escape.
TEST_F(ConfigFile, RecordTextFromTheFileIsWellFormed) {
    LogCapture log;
    // The first name holds a real 0xff byte. The raw strings pass their backslashes on, so there
    // the JSON parser meets the escapes: half of a surrogate pair, in either order, is refused.
    for (const char* name : {"\"bad \xff\"", R"("lone \udc00")", R"("lone \ud83c")"}) {
        ConfigManager config = load(doc(std::string(R"([{"name":)") + name + R"(,"ip":"1.1.1.1","port":"1"}])"));
        read_config_into_state(config);
        EXPECT_FALSE(config.is_valid()) << name;
        EXPECT_TRUE(g_servers.empty()) << name;
        reset_state();
    }
    ConfigManager config = load(doc(R"([{"name":"caf\u00e9 \ud83c\udfae","ip":"1.1.1.1","port":"1",)"
                                    R"("account":{"username":"\u00e9\u6e38"}}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    // The two escapes form one pair: d83c and dfae give the code point 1F3AE, which takes the four
    // bytes f0 9f 8e ae in UTF-8.
    EXPECT_EQ(g_servers[0].name, "caf\xc3\xa9 \xf0\x9f\x8e\xae");
    EXPECT_EQ(g_servers[0].account.username, "\xc3\xa9\xe6\xb8\xb8");
}

TEST_F(ConfigFile, PlainPasswordsAreProtectedAtStartAndProtectedOnesRead) {
    LogCapture log;
    auto sealed = password::protect("s3cret two");
    ASSERT_TRUE(sealed.has_value());
    // The four entries cover a plain password, one that protect has sealed, and two with a known
    // prefix but unusable content. Reading must tell them apart by the stored text alone.
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","account":{"username":"u","password":"plain pw"}},
        {"ip":"2.2.2.2","account":{"username":"v","password":")" + *sealed + R"("}},
        {"ip":"3.3.3.3","account":{"password":"aesgcm:AAAA"}},
        {"ip":"4.4.4.4","account":{"password":"dpapi:AAAA"}}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 4u);
    EXPECT_EQ(g_servers[0].account.password, "plain pw");
    EXPECT_EQ(g_servers[0].account.username, "u");
    EXPECT_EQ(g_servers[1].account.password, "s3cret two");
    // A protected password that cannot be opened loads as empty. The entry itself stays in the
    // list, so the server can still be used.
    EXPECT_EQ(g_servers[2].account.password, "");
    EXPECT_EQ(g_servers[3].account.password, "");
    write_config_at_exit(config);
    const std::string text = read_file();
    // The plain text is replaced in the file, while the record in memory keeps it for the login.
    EXPECT_EQ(text.find("plain pw"), std::string::npos);
    json written = json::parse(text);
    EXPECT_TRUE(password::isProtected(written["servers"][0]["account"]["password"].get<std::string>()));
    // Being marked as protected is not enough: the stored form must also open to the same
    // password, or the login would be lost at the next start.
    EXPECT_EQ(password::unprotect(written["servers"][0]["account"]["password"]), "plain pw");
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("plain pw"), std::string::npos);
        EXPECT_EQ(line.find("s3cret"), std::string::npos);
    }
}

TEST_F(ConfigFile, FindServerIndexByIp) {
    // Entries that are not usable are passed over but still counted, so the second address is
    // found at 3. The entry with only a port matches through the default address, and of the two
    // equal entries, 0 and 5, the first wins.
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","port":"1"}, 7, {"ip":5,"port":"2"},
        {"ip":"1.1.1.1","port":"2"}, {"port":"9"}, {"ip":"1.1.1.1","port":"1"}])"));
    struct Case {
        const char* ip;
        const char* port;
        int expected;
    };
    // The address "5" does not match the number 5 in the file: an entry of the wrong type is not
    // converted to text for the comparison.
    for (const Case& c : {Case{"1.1.1.1", "1", 0}, Case{"1.1.1.1", "2", 3}, Case{"127.0.0.1", "9", 4},
                          Case{"5", "2", -1}, Case{"9.9.9.9", "1", -1}}) {
        EXPECT_EQ(find_server_index_by_ip(config, c.ip, c.port), c.expected) << c.ip << ":" << c.port;
    }
    ConfigManager no_servers = load(std::string("{") + kHeader + "}");
    EXPECT_EQ(find_server_index_by_ip(no_servers, "1.1.1.1", "1"), -1);
}

TEST_F(ConfigFile, AccountsGoToTheirOwnEntries) {
    // The entries differ only in their port, so a lookup by address alone would give both logins
    // to the first one.
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","port":"1"},{"ip":"1.1.1.1","port":"2"}])"));
    EXPECT_TRUE(store_account_username(config, "1.1.1.1", "2", "second"));
    EXPECT_TRUE(store_account_password(config, "1.1.1.1", "1", "pw1"));
    EXPECT_FALSE(store_account_username(config, "8.8.8.8", "1", "nobody"));
    EXPECT_EQ(config.get("servers/1/account/username"), "second");
    // Reading a path that does not exist gives null, so this shows that the other entry's username
    // did not leak into entry 0.
    EXPECT_EQ(config.get("servers/0/account/username"), nullptr);
    EXPECT_EQ(password::unprotect(config.get("servers/0/account/password").get<std::string>()), "pw1");
}

TEST_F(ConfigFile, AccountOfAHandEditedEntryThatCannotTakeItIsReported) {
    LogCapture log;
    // The account is text, so there is no object that could take a username. The call reports this
    // by its result and in the log.
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","port":"1","account":"text"}])"));
    EXPECT_FALSE(store_account_username(config, "1.1.1.1", "1", "u"));
    EXPECT_FALSE(log.lines().empty());
}

// The level has to open the line, while the text may stand anywhere in it, so a test does not
// depend on the full wording.
bool has_line(const std::vector<std::string>& lines, const std::string& level, const std::string& part) {
    for (const auto& line : lines)
        if (line.rfind(level + "|", 0) == 0 && line.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(ConfigFile, ADeeplyNestedFileIsReportedAndNeverOverwritten) {
    LogCapture log;
    // 100000 open brackets would exhaust the stack of a parser that recurses once per level, so
    // the depth has to be limited before or during parsing.
    std::string text = R"({"version":"1.0.0","servers":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ConfigManager config = load(text);
    read_config_into_state(config);
    EXPECT_TRUE(g_servers.empty());
    EXPECT_TRUE(write_config_at_exit(config)) << "skipping the write is not a failure";
    EXPECT_EQ(read_file(), text);
    EXPECT_TRUE(has_line(log.lines(), "warning", "will not be saved"));
    EXPECT_TRUE(has_line(log.lines(), "warning", "levels deep"));
}

TEST_F(ConfigFile, AFailedWriteAtExitIsAnErrorAndKeepsTheFile) {
    const std::uint64_t limit = 64 * 1024;
    // A limit on the file size takes the place of a full disk. Without one that works in this run
    // the test is skipped, since the write would simply succeed.
    auto available = FileSizeLimit::available(limit);
    if (!available) GTEST_SKIP() << "no file size limit is set for this run";
    LogCapture log;
    {
        // The file itself must fit before the disk "fills".
        std::ofstream(file(), std::ios::binary) << doc("[]");
    }
    ConfigManager config(file().string());
    read_config_into_state(config);
    // The name alone is twice the limit, so the document cannot be written whole, whatever else it
    // contains.
    config.set("servers", json::parse(R"([{"ip":"1.1.1.1","name":")" + std::string(*available * 2, 'n') + R"("}])"));
    {
        // The limit lasts only for this block, so that the checks after it run under normal
        // conditions.
        FileSizeLimit full(*available);
        EXPECT_FALSE(write_config_at_exit(config));
    }
    // The old list survives because the new text goes to a temporary file first, and that file
    // takes the list's place only when it is complete.
    EXPECT_EQ(read_file(), doc("[]"));
    EXPECT_TRUE(has_line(log.lines(), "error", "Could not save launcher.config.json")) << log.lines().size();
}

#ifndef _WIN32
TEST_F(ConfigFile, AnEmptySteamFolderIsDetectedAtEveryStart) {
    const fs::path home = dir / "home";
    const fs::path steam = home / ".steam" / "steam";
    fs::create_directories(steam);
    // The value is copied into a string, since the pointer from getenv may no longer be valid
    // after setenv.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    const std::string text = R"({"version":"1.0.0","settings":{"fullscreen":false,"skip_intro":false},)"
                             R"("directories":{"steam":{"path":""},"game":{"path":""}},"servers":[]})";
    // Both starts read the same text with an empty path, so the folder has to be found again each
    // time and not just once on a first run.
    for (int start = 0; start < 2; ++start) {
        reset_state();
        ConfigManager config = load(text);
        read_config_into_state(config);
        EXPECT_EQ(steam_path, steam) << "start " << start;
        write_config_at_exit(config);
    }
    // A folder the player set is kept as it is.
    reset_state();
    // This folder need not exist: a path that is set is taken as it is, and the search in HOME
    // applies only to an empty one.
    ConfigManager configured = load(R"({"directories":{"steam":{"path":"/opt/my steam"}}})");
    read_config_into_state(configured);
    EXPECT_EQ(steam_path, fs::path("/opt/my steam"));
    setenv("HOME", saved_home.c_str(), 1);
}
#endif

#ifndef _WIN32
TEST_F(ConfigFile, ALinkedFileIsWrittenThroughAndItsPlainPasswordProtected) {
    LogCapture log;
    const fs::path real_folder = dir / "elsewhere";
    fs::create_directories(real_folder);
    const fs::path target = real_folder / "my.json";
    std::ofstream(target, std::ios::binary) << doc(R"([{"ip":"1.1.1.1","account":{"password":"plain pw"}}])");
    // The list is reached through a link, as when a player keeps it in another folder. Replacing
    // by the link's own name would turn the link into a file and leave the target stale.
    fs::create_symlink(target, file());
    ConfigManager config(file().string());
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    config.set("servers/1", json{{"ip", "2.2.2.2"}});
    ASSERT_TRUE(write_config_at_exit(config));
    EXPECT_TRUE(fs::is_symlink(file())) << "the link stays";
    EXPECT_EQ(fs::read_symlink(file()), target);
    // Reading the target itself shows that the save went through the link and did not end up
    // beside it.
    const json written = json::parse(std::ifstream(target));
    EXPECT_EQ(written["servers"][1]["ip"], "2.2.2.2");
    const std::string stored = written["servers"][0]["account"]["password"];
    EXPECT_TRUE(password::isProtected(stored)) << stored;
    EXPECT_EQ(password::unprotect(stored), "plain pw");
    // Nothing is left beside the link or the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(real_folder), fs::directory_iterator()), 1);
    // A relative link whose file is gone still names where the file goes.
    fs::remove(target);
    fs::remove(file());
    // A relative link is resolved from the folder that holds it, not from the current folder, so
    // the new file belongs in "elsewhere".
    fs::create_symlink(fs::path("elsewhere") / "new.json", file());
    reset_state();
    ConfigManager fresh(file().string());
    read_config_into_state(fresh);
    ASSERT_TRUE(write_config_at_exit(fresh));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_TRUE(fs::is_regular_file(real_folder / "new.json"));
}

TEST_F(ConfigFile, AFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
    for (const char* kind : {"fifo", "folder"}) {
        reset_state();
        // The object from the previous pass has to go first, because mkfifo fails on a name that
        // exists.
        fs::remove_all(file());
        if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
        else fs::create_directories(file());
        LogCapture log;
        // Opening a FIFO for reading can wait for a writer for ever: construct on a side
        // thread and let a writer in only if it took too long, so the test always ends.
        auto loaded = std::async(std::launch::async, [this] { return std::make_unique<ConfigManager>(file().string()); });
        if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "reading a " << kind << " blocks";
            // Opened without waiting, the write side succeeds only if a reader is already blocked
            // on the FIFO. Closing it again gives that reader an end of file, so the get below can
            // return.
            int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        auto config = loaded.get();
        EXPECT_FALSE(config->is_valid()) << kind;
        // The difference matters at exit: a missing file is created there, while something that
        // exists but cannot be read has to stay.
        EXPECT_FALSE(config->file_missing()) << kind;
        read_config_into_state(*config);
        EXPECT_TRUE(write_config_at_exit(*config));
        EXPECT_TRUE(has_line(log.lines(), "warning", "will not be saved")) << kind;
        EXPECT_TRUE(has_line(log.lines(), "warning", std::string(kind) == "fifo" ? "not a regular file" : "folder"))
            << kind;
        // The object is still what it was, so no regular file was put in its place.
        EXPECT_EQ(fs::is_fifo(file()), std::string(kind) == "fifo");
    }
}

TEST_F(ConfigFile, AReadOnlyFileIsNeverOverwritten) {
    const std::string text = doc(R"([{"ip":"1.1.1.1"}])");
    std::ofstream(file(), std::ios::binary) << text;
    // Putting a new file in its place needs write access to the folder only, so the system would
    // not stop it. The launcher has to look at the file's own permissions to honour them.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    LogCapture log;
    ConfigManager config(file().string());
    ASSERT_TRUE(config.is_valid());
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u) << "it still loads";
    // The change gives the exit write something to lose, which leads to the second warning, that
    // changes were not saved.
    config.set("servers/1", json{{"ip", "2.2.2.2"}});
    write_config_at_exit(config);
    EXPECT_EQ(read_file(), text);
    EXPECT_TRUE(has_line(log.lines(), "warning", "read-only; changes made in this run will not be saved"));
    EXPECT_TRUE(has_line(log.lines(), "warning", "were not saved"));
    // Replacing it directly is refused too.
    EXPECT_FALSE(config.save());
    EXPECT_EQ(read_file(), text);
}

TEST_F(ConfigFile, WhenPasswordsCannotBeProtectedTheLogSaysSo) {
    // The data folder is a file: no key can be made there.
    std::ofstream(dir / "not-a-folder") << "x";
    // This replaces the folder chosen in SetUp. The next test's SetUp sets its own again.
    setenv("XDG_DATA_HOME", (dir / "not-a-folder").c_str(), 1);
    LogCapture log;
    ConfigManager config = load(doc(R"([{"ip":"1.1.1.1","account":{"password":"plain pw"}}])"));
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 1u);
    // Without a key the password still works in this run. The failure shows as two warnings, and
    // neither may quote the password.
    EXPECT_EQ(g_servers[0].account.password, "plain pw");
    EXPECT_TRUE(has_line(log.lines(), "warning", "could not be protected"));
    EXPECT_TRUE(has_line(log.lines(), "warning", "passwords cannot be protected"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("plain pw"), std::string::npos);
}

TEST(ConfigFileLock, OneLauncherPerFileAcrossProcesses) {
    // mkdtemp writes the generated name over the six X's, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/carvell_lock_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const std::string config = (folder / "launcher.config.json").string();
    std::ofstream(config) << "{}";
    // What another process sees: a child tries the lock and reports by its exit code.
    auto state_in_child = [&] {
        pid_t child = ::fork();
        // _exit ends the child at once, without the exit handlers and buffered output that it
        // copied from the test program. The lock state travels as the exit code.
        if (child == 0) _exit(static_cast<int>(files::InstanceLock::acquire(config).state()));
        int status = 0;
        ::waitpid(child, &status, 0);
        return static_cast<files::InstanceLock::State>(WEXITSTATUS(status));
    };
    using State = files::InstanceLock::State;
    // The child's lock ends with the child, so the parent can take it right after.
    EXPECT_EQ(state_in_child(), State::Held);
    {
        auto lock = files::InstanceLock::acquire(config);
        ASSERT_EQ(lock.state(), State::Held) << lock.reason();
        EXPECT_EQ(state_in_child(), State::InUse);
        // The same process is refused as well. A lock owned by the process, as with fcntl record
        // locks, would be granted a second time here.
        EXPECT_EQ(files::InstanceLock::acquire(config).state(), State::InUse);
        // A process started while it is held (the game, Steam) does not keep it.
        pid_t sleeper = 0;
        // The argument array takes pointers to writable characters, so the words are arrays and
        // not literals.
        char sleep_word[] = "sleep", seconds[] = "30";
        char* argv[] = {sleep_word, seconds, nullptr};
        // The sleeper outlives the lock. Had it inherited the lock's open file, the lock would
        // stay taken for up to 30 seconds more.
        ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
        {
            // The lock passes to "moved" and is released at the end of this block. The emptied
            // "lock" must neither keep it nor release it a second time.
            auto moved = std::move(lock);
        }
        EXPECT_EQ(state_in_child(), State::Held);
        ::kill(sleeper, SIGKILL);
        ::waitpid(sleeper, nullptr, 0);
    }
    // Through a link, the lock belongs to the file it names.
    fs::create_directories(folder / "other");
    fs::create_symlink(config, folder / "other" / "launcher.config.json");
    auto lock = files::InstanceLock::acquire(config);
    ASSERT_EQ(lock.state(), State::Held);
    // Following the link leads to the same file and so to the same lock. Locking by the link's own
    // name would let two launchers write one list.
    EXPECT_EQ(files::InstanceLock::acquire((folder / "other" / "launcher.config.json").string()).state(), State::InUse);
    fs::remove_all(folder);
}
#endif

TEST_F(ConfigFile, AddressesAndPortsAreReadOneWayOnly) {
    LogCapture log;
    ConfigManager config = load(doc(R"([
        {"ip":"10.0.0.1","port":"17017"},
        {"ip":"10.0.0.1","port":"82553"},
        {"ip":"10.0.0.1","port":"017017"},
        {"ip":"10.0.0.1","port":"0"},
        {"ip":"0177.0.0.1"},
        {"ip":"010.010.010.010"},
        {"ip":"0x7f.1"},
        {"ip":"300.1.1.1"},
        {"ip":"play.example.com"},
        {"ip":"PLAY.example.com."},
        {"ip":"::1"},
        {"ip":"0:0::1"},
        {"ip":"10.0.0.2","port":"abc"}])"));
    read_config_into_state(config);
    std::vector<std::string> loaded;
    for (const auto& server : g_servers) loaded.push_back(server.ip + ":" + server.port);
    // The thirteen entries split into three loaded, two duplicates and eight refused. The
    // duplicates are the name in other case with a final dot, and the longer spelling of ::1.
    EXPECT_EQ(loaded, (std::vector<std::string>{"10.0.0.1:17017", "play.example.com:17017", "::1:17017"}));
    int skipped = 0, duplicates = 0;
    for (const auto& line : log.lines()) {
        if (line.rfind("error|Skipping server entry", 0) == 0) ++skipped;
        if (line.rfind("error|Duplicate servers in config", 0) == 0) ++duplicates;
    }
    EXPECT_EQ(skipped, 8);
    EXPECT_EQ(duplicates, 2);
    EXPECT_TRUE(has_line(log.lines(), "error", "port is not a decimal number from 1 to 65535"));
    EXPECT_TRUE(has_line(log.lines(), "error", "neither a dotted decimal IPv4 address"));
    // A refused entry is never the one a login or a delete goes to.
    EXPECT_EQ(find_server_index_by_ip(config, "10.0.0.1", "82553"), -1);
    // The name is entry 8 in the file although it is only the second record, since the entries
    // refused before it are counted.
    EXPECT_EQ(find_server_index_by_ip(config, "play.example.com", "17017"), 8);
}

// IPv6 entries are kept, listed Offline with the reason, and written back as they were;
// garbage beside them is still skipped.
TEST_F(ConfigFile, Ipv6EntriesAreListedOfflineAndKeptAsTheyAre) {
    LogCapture log;
    const std::string servers = R"([
        {"name":"Six","ip":"2001:db8::1","port":"17017","custom":{"kept":[1,2]}},
        {"name":"Loop six","ip":"[::1]","port":"17018","account":{"username":"me","password":""}},
        {"name":"Four","ip":"10.0.0.1","port":"17017"},
        {"name":"Garbage","ip":"1::2::3","port":"17017"},
        {"name":"Same six","ip":"0:0:0:0:0:0:0:1","port":"17018"}])";
    ConfigManager config = load(doc(servers));
    read_config_into_state(config);
    // Of the five entries one is garbage and one repeats [::1] in its long form, so three remain.
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[0].name, "Six");
    EXPECT_EQ(g_servers[0].ip, "2001:db8::1");
    EXPECT_EQ(g_servers[1].ip, "[::1]");
    EXPECT_EQ(g_servers[1].account.username, "me");
    // The first two records are the IPv6 ones. Their state is set while loading, since no poll
    // will ever fill it in.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(g_servers[i].status, Status::Offline) << i;
        EXPECT_EQ(g_servers[i].reason, "IPv6 addresses are not supported") << i;
        EXPECT_EQ(panel::status_tooltip(g_servers[i], std::chrono::steady_clock::now()).detail,
                  "IPv6 addresses are not supported");
    }
    EXPECT_EQ(g_servers[2].status, Status::Unknown);
    EXPECT_EQ(g_servers[2].reason, "");
    EXPECT_NE(g_servers[0].id, g_servers[1].id);
    EXPECT_TRUE(has_line(log.lines(), "warning", "2001:db8::1:17017 is listed but never polled"));
    EXPECT_TRUE(has_line(log.lines(), "error", "Skipping server entry 3"));
    EXPECT_TRUE(has_line(log.lines(), "error", "Duplicate servers in config. This will hammer the server! Skipping "
                                               "0:0:0:0:0:0:0:1:17018"));
    // Its entry is found like any other, so the login fields and delete reach it.
    EXPECT_EQ(find_server_index_by_ip(config, "2001:db8::1", "17017"), 0);
    EXPECT_EQ(find_server_index_by_ip(config, "[::1]", "17018"), 1);
    ASSERT_TRUE(write_config_at_exit(config));
    // The whole array is compared, so the skipped entry, the duplicate, the custom member and the
    // empty password must all come back unchanged.
    EXPECT_EQ(json::parse(read_file())["servers"], json::parse(servers));

    int selected = 0, config_selected = 0;
    // Deleting takes one record and its one entry. Four of five entries remain, among them the
    // garbage and the duplicate, which were not loaded and therefore are not touched.
    panel::delete_server(config, g_servers, 0, selected, config_selected);
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[0].ip, "[::1]");
    json left = config.get("servers");
    ASSERT_EQ(left.size(), 4u);
    EXPECT_EQ(left[0]["name"], "Loop six");
}

TEST_F(ConfigFile, ASecondLockOnTheSameFileIsRefusedUntilTheFirstEnds) {
    std::ofstream(file()) << "{}";
    using State = files::InstanceLock::State;
    {
        auto first = files::InstanceLock::acquire(file().string());
        ASSERT_EQ(first.state(), State::Held) << first.reason();
        auto second = files::InstanceLock::acquire(file().string());
        EXPECT_EQ(second.state(), State::InUse);
    }
    // The end of the block releases the first lock, and the refused second attempt has left
    // nothing behind that would block this one.
    EXPECT_EQ(files::InstanceLock::acquire(file().string()).state(), State::Held);
}

// Only the hidden, never-typed form of a save's temporary file is removed at start: a
// player's own copies beside the list stay, whatever their suffix.
TEST_F(ConfigFile, OnlyTemporaryFilesOfAKilledSaveAreRemovedAtStart) {
    std::ofstream(file()) << "{}";
    struct Case {
        const char* name;
        bool removed;
    };
    // A name matches only with the leading dot, this list's own file name, the marker and exactly
    // six letters or digits. The last rows each break one of these: no dot, five characters,
    // seven, a dash among them, and another file's name.
    const Case cases[] = {
        {".launcher.config.json.carvell-tmp-a1B2c3", true},
        {".launcher.config.json.carvell-tmp-zzzzzz", true},
        {".launcher.config.json.carvell-tmp-123456", true},
        {"launcher.config.json.bak001", false},
        {"launcher.config.json.old123", false},
        {"launcher.config.json.backup", false},
        {"launcher.config.json.1234567", false},
        {"launcher.config.json.a1B2c3", false},
        {"launcher.config.json.tmp1234-0", false},
        {"backup", false},
        {"1234567", false},
        {"launcher.config.json.lock", false},
        {"launcher.config.json.carvell-tmp-a1B2c3", false},
        {".launcher.config.json.carvell-tmp-a1B2c", false},
        {".launcher.config.json.carvell-tmp-a1B2c34", false},
        {".launcher.config.json.carvell-tmp-a1B-c3", false},
        {".other.json.carvell-tmp-a1B2c3", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        std::ofstream(dir / c.name) << "{";
        if (c.removed) expected.push_back(c.name);
    }
    auto removed = files::remove_stale_temporaries(file().string());
    // Folder entries come in no fixed order, so both lists are sorted before they are compared.
    std::sort(removed.begin(), removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(file()));
}

// A save leaves nothing beside the list but the list itself; what it writes in between
// has the form a start removes.
TEST_F(ConfigFile, ASaveLeavesOnlyTheList) {
    ConfigManager config = load(doc("[]"));
    ASSERT_TRUE(config.save()) << config.lastError();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::count(names.begin(), names.end(), "launcher.config.json"), 1);
    // The "data" folder is the test's own key folder, which may have been made by then, so it is
    // allowed beside the list.
    for (const auto& name : names) EXPECT_TRUE(name == "launcher.config.json" || name == "data") << name;
}

// No lock file goes beside anything but a regular file: the reader refuses such a
// target, and a lock beside a device or a FIFO would be a stray file in someone's folder.
TEST_F(ConfigFile, NoLockIsMadeBesideSomethingThatIsNotAFile) {
    struct Case {
        const char* kind;
        bool linked;
    };
    // Wine sees a Unix link to a folder as the folder itself: the link cases run on Linux
    // (Windows' own links to folders: see the links' tests).
    std::vector<Case> cases = {{"folder", false}};
#ifndef _WIN32
    cases.push_back({"folder", true});
    cases.push_back({"fifo", false});
    cases.push_back({"fifo", true});
#endif
    for (const auto& c : cases) {
        const std::string label = std::string(c.kind) + (c.linked ? " through a link" : "");
        // The folder is emptied for each case, so a lock file found at the end can only come from
        // the current one.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // With a link the odd object lies under another name and the list's name points to it, so
        // the check has to look at the target and not at the link.
        const fs::path target = c.linked ? dir / "elsewhere" : file();
#ifndef _WIN32
        if (std::string(c.kind) == "fifo") ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        else
#endif
            fs::create_directories(target);
        if (c.linked) fs::create_symlink(target, file());
        auto lock = files::InstanceLock::acquire(file().string());
        EXPECT_EQ(lock.state(), files::InstanceLock::State::NotAFile) << label;
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().extension(), ".lock") << label << ": " << entry.path();
    }
}

#ifndef _WIN32
// A lock file removed or replaced while the launcher runs lets a second launcher take the
// list: the first then refuses to save over its work, and says so.
TEST_F(ConfigFile, ALockFileRemovedOrReplacedUnderTheLauncherRefusesTheSave) {
    for (const char* how : {"removed", "replaced"}) {
        reset_state();
        const std::string text = doc(R"([{"ip":"1.1.1.1"}])");
        ConfigManager config = load(text);
        auto lock = files::InstanceLock::acquire(file().string());
        ASSERT_EQ(lock.state(), files::InstanceLock::State::Held) << lock.reason();
        // The check runs before a save and returns the reason to refuse it, or nothing. It holds
        // the lock by reference, so no save may follow once the lock is gone.
        config.set_save_check([&lock] { return lock.lost(); });
        EXPECT_EQ(lock.lost(), std::nullopt) << how;
        // The first launcher still has the removed file open and locked, but its name is free. The
        // next launcher creates and locks a new file, so both believe that they own the list.
        fs::remove(dir / "launcher.config.json.lock");
        // With a new file under the old name, testing for existence is not enough: the lock has to
        // notice that the name now leads to a different file.
        if (std::string(how) == "replaced") std::ofstream(dir / "launcher.config.json.lock") << "";
        // What the removal allows: a second launcher on the same list.
        auto second = files::InstanceLock::acquire(file().string());
        EXPECT_EQ(second.state(), files::InstanceLock::State::Held) << how;
        ASSERT_TRUE(lock.lost()) << how;
        // Both messages share this beginning and differ in what follows, so one check serves both
        // cases.
        EXPECT_NE(lock.lost()->find("launcher.config.json.lock was"), std::string::npos) << *lock.lost();
        LogCapture log;
        read_config_into_state(config);
        config.set("servers/1", json{{"ip", "2.2.2.2"}});
        EXPECT_FALSE(write_config_at_exit(config)) << how;
        EXPECT_EQ(read_file(), text) << how;
        EXPECT_NE(config.lastError().find("did not save over it"), std::string::npos) << config.lastError();
        EXPECT_TRUE(has_line(log.lines(), "error", "did not save over it")) << how;
        // The next pass starts without a lock file, as this one did.
        fs::remove(dir / "launcher.config.json.lock");
    }
}
#else
// On Windows the lock file's name cannot be removed while a launcher holds it.
TEST_F(ConfigFile, ALockFileCannotBeRemovedUnderTheLauncher) {
    std::ofstream(file()) << doc("[]");
    ConfigManager config(file().string());
    auto lock = files::InstanceLock::acquire(file().string());
    ASSERT_EQ(lock.state(), files::InstanceLock::State::Held) << lock.reason();
    config.set_save_check([&lock] { return lock.lost(); });
    std::error_code error;
    // With an error code the refusal comes back as false; the other form of remove would throw.
    EXPECT_FALSE(fs::remove(dir / "launcher.config.json.lock", error));
    EXPECT_TRUE(fs::exists(dir / "launcher.config.json.lock"));
    EXPECT_EQ(files::InstanceLock::acquire(file().string()).state(), files::InstanceLock::State::InUse);
    EXPECT_EQ(lock.lost(), std::nullopt);
    // The check is in place and finds nothing wrong, so an ordinary save still goes through.
    EXPECT_TRUE(config.save()) << config.lastError();
}
#endif

#ifdef _WIN32
// A save replaces the file as the same file for Windows: its attributes stay.
TEST_F(ConfigFile, ASaveKeepsTheFilesAttributes) {
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
                                   DWORD{FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE}}) {
        reset_state();
        // Windows refuses to overwrite a hidden file through an ordinary open, so the file of the
        // previous pass is removed before the new one is written.
        fs::remove(file());
        std::ofstream(file(), std::ios::binary) << doc(R"([{"ip":"1.1.1.1"}])");
        ASSERT_TRUE(SetFileAttributesW(file().c_str(), attributes));
        // The attributes are read back instead of reusing the requested ones, so anything the file
        // system adds or drops by itself does not count as a change made by the save.
        const DWORD before = GetFileAttributesW(file().c_str());
        ConfigManager config(file().string());
        read_config_into_state(config);
        config.set("servers/1", json{{"ip", "2.2.2.2"}});
        ASSERT_TRUE(write_config_at_exit(config)) << config.lastError();
        EXPECT_EQ(json::parse(std::ifstream(file()))["servers"][1]["ip"], "2.2.2.2");
        EXPECT_EQ(GetFileAttributesW(file().c_str()), before) << std::hex << attributes;
    }
    // A new file is made like any other.
    reset_state();
    fs::remove(file());
    ConfigManager fresh(file().string());
    read_config_into_state(fresh);
    ASSERT_TRUE(write_config_at_exit(fresh)) << fresh.lastError();
    EXPECT_TRUE(fs::is_regular_file(file()));
    // The file that was here before was not hidden in the last pass either; this one has no
    // predecessor, so it must simply come out visible.
    EXPECT_EQ(GetFileAttributesW(file().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(ConfigFile, AReadOnlyFileIsNeverOverwritten) {
    const std::string text = doc(R"([{"ip":"1.1.1.1"}])");
    std::ofstream(file(), std::ios::binary) << text;
    // Taking away the write permissions sets the read-only attribute on Windows.
    fs::permissions(file(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    LogCapture log;
    ConfigManager config(file().string());
    ASSERT_TRUE(config.is_valid());
    read_config_into_state(config);
    config.set("servers/1", json{{"ip", "2.2.2.2"}});
    write_config_at_exit(config);
    EXPECT_EQ(read_file(), text);
    EXPECT_TRUE(has_line(log.lines(), "warning", "were not saved"));
    EXPECT_FALSE(config.save());
    EXPECT_EQ(read_file(), text);
    // Windows does not delete a read-only file, so it is made writable again before TearDown
    // removes the folder.
    fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add);
}
#endif

// What the document cannot write back as the file had it is not lost: the file as read is
// copied aside once, before the first save, and the log and the window say so.
TEST_F(ConfigFile, WhatCannotBeWrittenBackIsCopiedAsideBeforeTheFirstSave) {
    struct Case {
        std::string text;
        const char* said;  // part of the finding, or nullptr when everything is kept
    };
    // The first text drops its closing brace to append a second "servers"; a parsed object keeps
    // only one of the two. The second holds an integer above 18446744073709551615, the largest in
    // 64 bits, and the third more digits than a double can keep. The last row stays within these
    // limits, using both ends of the 64-bit range, so nothing is lost and no copy is made.
    const Case cases[] = {
        {doc(R"([{"ip":"1.1.1.1"}])").substr(0, doc(R"([{"ip":"1.1.1.1"}])").size() - 1) +
             R"(,"servers":[{"ip":"2.2.2.2"}]})",
         "\"servers\" appears twice"},
        {doc(R"([{"ip":"1.1.1.1","steam_id":76561198000000000123}])"), "beyond 64-bit integers"},
        {doc(R"([{"ip":"1.1.1.1","weight":0.1000000000000000055511151231257827}])"), "more digits"},
        {doc(R"([{"ip":"1.1.1.1","steam_id":18446744073709551615,"weight":1.5,"n":-9223372036854775808}])"), nullptr},
    };
    for (const auto& c : cases) {
        // Copies are counted by name, so those of the previous row have to be gone.
        fs::remove_all(dir);
        fs::create_directories(dir);
        reset_state();
        LogCapture log;
        ConfigManager config = load(c.text);
        ASSERT_TRUE(config.is_valid()) << c.text;
        read_config_into_state(config);
        config.set("servers/5", json{{"ip", "3.3.3.3"}});
        ASSERT_TRUE(write_config_at_exit(config)) << config.lastError();
        // The second save must not make another copy: by then the file holds the launcher's own
        // text, and copying that would only add clutter beside the original.
        ASSERT_TRUE(write_config_at_exit(config)) << config.lastError();
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind("launcher.config.json.unreadable-", 0) == 0)
                copies.push_back(entry.path());
        if (!c.said) {
            EXPECT_TRUE(copies.empty()) << c.text;
            EXPECT_EQ(config_note(config), "") << c.text;
            continue;
        }
        ASSERT_EQ(copies.size(), 1u) << c.text;
        std::ifstream in(copies[0], std::ios::binary);
        std::stringstream copied;
        copied << in.rdbuf();
        // The copy has to match the text byte for byte, since it is the only place where the lost
        // part survives.
        EXPECT_EQ(copied.str(), c.text);
        // A date and time that sorts: YYYYMMDD-HHMMSS.
        const std::string stamp = copies[0].filename().string().substr(std::string("launcher.config.json.unreadable-").size());
        // Eight digits for the date, a dash and six for the time make 15 characters.
        ASSERT_EQ(stamp.size(), 15u) << stamp;
        EXPECT_EQ(stamp[8], '-') << stamp;
        EXPECT_TRUE(has_line(log.lines(), "warning", c.said)) << c.text;
        EXPECT_TRUE(has_line(log.lines(), "warning", "is kept in " + copies[0].string())) << c.text;
        EXPECT_NE(config_note(config).find(c.said), std::string::npos) << config_note(config);
        // The list itself has been rewritten, so the copy was not made in place of the save.
        EXPECT_NE(read_file(), c.text);
    }
}

// A file past 16 MB is refused at start, said in words, and never rewritten.
TEST_F(ConfigFile, AFileOverTheSizeLimitIsRefusedAndLeftAsItIs) {
    const std::string head = doc(R"([{"ip":"1.1.1.1"}])");
    std::string text = head.substr(0, head.size() - 1) + R"(,"padding":")";
    // The filler brings the text to one byte over the limit. The 2 leaves room for the closing
    // quote and brace, and the assertion below checks the sum.
    text += std::string(kMaxConfigBytes + 1 - text.size() - 2, 'x') + "\"}";
    ASSERT_EQ(text.size(), kMaxConfigBytes + 1);
    LogCapture log;
    ConfigManager config = load(text);
    EXPECT_FALSE(config.is_valid());
    EXPECT_FALSE(config.file_missing());
    read_config_into_state(config);
    EXPECT_TRUE(g_servers.empty());
    config.set("servers/1", json{{"ip", "2.2.2.2"}});
    EXPECT_TRUE(write_config_at_exit(config));
    EXPECT_EQ(fs::file_size(file()), kMaxConfigBytes + 1);
    // Compared as a condition, because EXPECT_EQ would print both texts of 16 MB on a failure.
    EXPECT_TRUE(read_file() == text) << "the file is left as it was";
    EXPECT_TRUE(has_line(log.lines(), "warning", "larger than 16 MB"));
    EXPECT_NE(config_note(config).find("larger than 16 MB"), std::string::npos) << config_note(config);
}

TEST_F(ConfigFile, LoginsAndDeletesTouchOnlyEntriesThatWereLoaded) {
    // Each leading entry is skipped at start; the record 1.1.1.1:1 comes from the last one.
    const char* skipped_entries[] = {
        R"({"ip":"1.1.1.1","port":"1","name":5})",
        R"({"ip":"1.1.1.1","port":"1","account":"text"})",
        R"({"ip":"1.1.1.1","port":"1","account":{"username":7}})",
        R"({"ip":"1.1.1.1","port":"1","account":{"password":false}})",
    };
    for (const char* skipped : skipped_entries) {
        reset_state();
        // Both entries carry the same address and port, so only the checks made while loading tell
        // them apart. The lookup has to apply the same checks, or it would stop at entry 0.
        ConfigManager config = load(doc(std::string("[") + skipped + R"(,{"ip":"1.1.1.1","port":"1"}])"));
        read_config_into_state(config);
        ASSERT_EQ(g_servers.size(), 1u) << skipped;
        EXPECT_EQ(find_server_index_by_ip(config, "1.1.1.1", "1"), 1) << skipped;
        EXPECT_TRUE(store_account_username(config, "1.1.1.1", "1", "player")) << skipped;
        EXPECT_EQ(config.get("servers/1/account/username"), "player") << skipped;
        // A username stored in entry 0 would change something the player wrote and would be
        // missing from the server that is actually listed.
        EXPECT_EQ(config.get("servers/0"), json::parse(skipped)) << skipped;
        int selected = 0, config_selected = 0;
        // Record 0 belongs to entry 1. Deleting by the record's own index, or by address alone,
        // would remove the skipped entry and bring the server back at the next start.
        panel::delete_server(config, g_servers, 0, selected, config_selected);
        EXPECT_EQ(config.get("servers"), json::parse(std::string("[") + skipped + "]")) << skipped;
    }
}

}  // namespace
