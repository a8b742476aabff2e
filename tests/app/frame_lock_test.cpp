// A frame holds g_servers_mutex while it draws. What a click starts that can block (console
// lines, the game folder checks and Steam, sealing a password) must run once it lets go, or
// a paused console or a slow disk stops the poller too.
#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "carvell/core/launch.hpp"
#include "carvell/core/steam_launcher.hpp"
#include "carvell/core/logger.hpp"
#include "ui_harness.hpp"
#include "carvell/core/password.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Whether another thread could take the record lock at this moment.
bool records_unlocked() {
    return std::async(std::launch::async, [] {
               if (!g_servers_mutex.try_lock()) return false;
               g_servers_mutex.unlock();
               return true;
           })
        .get();
}

// Notes, for each console line, whether the record lock was free while it was written.
class LockProbeSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines;
    std::vector<std::string> written_locked;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line(msg.payload.data(), msg.payload.size());
        if (!records_unlocked()) written_locked.push_back(line);
        lines.push_back(std::move(line));
    }
    void flush_() override {}
};

// The same for std::cout.
class LockProbeBuffer : public std::streambuf {
public:
    std::string text;
    bool written_locked = false;

protected:
    int overflow(int c) override {
        note();
        if (c != traits_type::eof()) text += static_cast<char>(c);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        note();
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    void note() { written_locked = written_locked || !records_unlocked(); }
};

class FrameLock : public ui_harness::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        saved_logger = logger::g_logger;
        logger::g_logger = std::make_shared<spdlog::logger>("probe", sink);
        logger::g_logger->set_level(spdlog::level::debug);
    }
    void TearDown() override {
        logger::g_logger = saved_logger;
        g_starting_game = false;
        g_progress = 0;
        clear_launch_problem();
    }

    std::shared_ptr<LockProbeSink> sink = std::make_shared<LockProbeSink>();
    std::shared_ptr<spdlog::logger> saved_logger;
};

TEST_F(FrameLock, PlayChecksTheFolderAndStartsTheGameAfterTheUnlock) {
    game_path.clear();  // no game folder: PLAY stops at the file check and prints why
    LockProbeBuffer probe;
    std::streambuf* const console = std::cout.rdbuf(&probe);
    click("footer/main");
    std::cout.rdbuf(console);
    ASSERT_TRUE(g_starting_game);
    ASSERT_FALSE(probe.text.empty()) << "PLAY printed nothing";
    EXPECT_FALSE(probe.written_locked) << "printed under the record lock: " << probe.text;
    EXPECT_TRUE(launch_problem().has_value());  // and the footer still learns why
}

TEST_F(FrameLock, LinesLoggedDuringAFrameAreWrittenAfterTheUnlock) {
    config().reset(json::parse("[1,2]"));  // a document that cannot take a new entry
    show_server_list();
    click("add_row");
    click("add/name");
    replace_text("Nine");
    click("add/ip");
    replace_text("10.0.0.9");
    click("add/port");
    replace_text("17017");
    click("add/continue");
    ASSERT_EQ(g_servers.size(), 1u);  // the record is added either way
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_NE(sink->lines[0].find("Could not add 10.0.0.9:17017"), std::string::npos) << sink->lines[0];
    EXPECT_TRUE(sink->written_locked.empty()) << sink->written_locked[0];
}

// Swaps std::cout and std::cerr for lock probes while alive.
struct ConsoleProbes {
    LockProbeBuffer out, err;
    std::streambuf* saved_out = std::cout.rdbuf(&out);
    std::streambuf* saved_err = std::cerr.rdbuf(&err);
    ~ConsoleProbes() {
        std::cout.rdbuf(saved_out);
        std::cerr.rdbuf(saved_err);
    }
};

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

template <typename F>
bool wait_for(F condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// STOP ends a running stand-in game and says so; CANCEL ends the wait for one. Whatever
// either prints, it prints once the frame has let go of the records.
TEST_F(FrameLock, StopAndCancelPrintAfterTheUnlock) {
    const fs::path steam = make_temp_dir("cv-steam-");
    ASSERT_FALSE(steam.empty()) << "no temporary folder";
#ifdef _WIN32
    fs::copy_file(test_bin_dir() / "fake_steam.exe", steam / "steam.exe");
    fs::copy_file(test_bin_dir() / "fake_game.exe", steam / "Carvell.exe");
#else
    fs::copy_file(test_bin_dir() / "fake_steam", steam / "steam");
    fs::copy_file(test_bin_dir() / "fake_game", steam / "Carvell.exe");
#endif
    set_env("FAKE_STEAM_LOG", (steam / "steam.log").string());
    set_env("FAKE_GAME_SECONDS", "30");
    set_env("FAKE_GAME_DELAY_MS", "0");
    const fs::path saved_steam = steam_path;
    steam_path = steam;
    launcher().setPollIntervals(std::chrono::milliseconds(20), std::chrono::milliseconds(50));
    struct Case {
        const char* button;
        bool game_running;
    };
    for (const Case c : {Case{"STOP", true}, Case{"CANCEL", false}}) {
        SCOPED_TRACE(c.button);
        if (c.game_running) {
            launcher().run({});
            ASSERT_TRUE(wait_for([] { return launcher().isRunning(); }, std::chrono::seconds(10)))
                << "the stand-in game never appeared";
        } else {
            g_starting_game = true;
        }
        frames(1);
        {
            ConsoleProbes probes;
            click("footer/main");
            const std::string said = probes.out.text + probes.err.text;
            if (c.game_running) {
                EXPECT_NE(said.find("Terminated game process (PID "), std::string::npos) << said;
            }
            EXPECT_FALSE(probes.out.written_locked || probes.err.written_locked) << "printed under the record lock: " << said;
        }
        EXPECT_FALSE(g_starting_game);
        EXPECT_TRUE(wait_for([] { return launcher().activeMonitors() == 0; }, std::chrono::seconds(10)));
    }
    steam_path = saved_steam;
    std::error_code ec;
    fs::remove_all(steam, ec);
}

#ifndef _WIN32
TEST_F(FrameLock, APasswordIsSealedAfterTheUnlock) {
    // A key others may read: sealing tightens it and says so, from inside the sealing.
    const fs::path data = make_temp_dir("cv-key-");
    ASSERT_FALSE(data.empty()) << "no temporary folder";
    const fs::path key = data / "carvell-online" / "password.key";
    fs::create_directories(key.parent_path());
    std::ofstream(key, std::ios::binary) << std::string(32, 'k');
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string saved_value = saved ? saved : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    add_record("A", "1.1.1.1", "1");
    click("footer/settings");
    click("settings/server/0");
    click("settings/password");
    type("p");
    click("settings/account");  // the edit ends: the password is sealed

    if (saved) setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(data);
    EXPECT_TRUE(password::isProtected(config().get("servers/0/account/password").get<std::string>()));
    ASSERT_FALSE(sink->lines.empty()) << "sealing said nothing about the key";
    EXPECT_NE(sink->lines[0].find("could be read by other users"), std::string::npos) << sink->lines[0];
    EXPECT_TRUE(sink->written_locked.empty()) << sink->written_locked[0];
}
#endif

// A folder of its own for the password key while alive (Linux; Windows seals with the
// system's data protection).
struct KeyFolder {
#ifndef _WIN32
    fs::path data = make_temp_dir("cv-key-");
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::string saved_value = saved ? saved : "";
    KeyFolder() { setenv("XDG_DATA_HOME", data.c_str(), 1); }
    ~KeyFolder() {
        if (saved) setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(data, ec);
    }
#endif
};

// Each seal reads the key and seeds the generator: typing a password seals it once, when
// the field lets go, never at each keystroke.
TEST_F(FrameLock, APasswordIsSealedOncePerEdit) {
    [[maybe_unused]] KeyFolder key_folder;  // an empty type on Windows, whose key is the system's
    add_record("A", "1.1.1.1", "1");
    click("footer/settings");
    click("settings/server/0");
    click("settings/password");
    const unsigned long before = password::sealCount();
    for (const char* key : {"s", "e", "c", "r", "e", "t"}) type(key);
    EXPECT_EQ(password::sealCount(), before) << "sealed while typing";
    click("settings/account");
    EXPECT_EQ(password::sealCount(), before + 1);
    const std::string stored = config().get("servers/0/account/password").get<std::string>();
    EXPECT_TRUE(password::isProtected(stored));
    EXPECT_EQ(password::unprotect(stored).value_or(""), "secret");
}

}  // namespace
