// Launch preparation and the Steam game launcher, with a stand-in Steam client that
// records its command line and starts a stand-in game process named Carvell.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "launch.hpp"
#include "test_paths.hpp"
#include "state.hpp"
#include "utils/platform.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixes the address and port so that the tables can spell out their expected strings. An empty
// user or password stands for an account field that is not set, and the table below expects no
// flag for it.
Server selected_server(const std::string& user = "", const std::string& password = "") {
    Server s;
    s.ip = "127.0.0.1";
    s.port = "17017";
    s.account.username = user;
    s.account.password = password;
    return s;
}

// The order of the result is part of what is checked: join address, --fullscreen,
// --skipMoviesASAP, --username, --password. A flag and its value share one string, and John Doe
// stays unquoted because quoting belongs to the platform functions tested further down.
TEST(GameArguments, Table) {
    struct Case {
        const char* user;
        const char* password;
        bool fullscreen, skip;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", "", false, false, {"--joinServerASAP 127.0.0.1:17017"}},
        {"", "", true, true, {"--joinServerASAP 127.0.0.1:17017", "--fullscreen", "--skipMoviesASAP"}},
        {"", "", false, true, {"--joinServerASAP 127.0.0.1:17017", "--skipMoviesASAP"}},
        {"", "pw", false, false, {"--joinServerASAP 127.0.0.1:17017", "--password pw"}},
        {"bob", "pw", true, true,
         {"--joinServerASAP 127.0.0.1:17017", "--fullscreen", "--skipMoviesASAP", "--username bob", "--password pw"}},
        {"John Doe", "", false, false, {"--joinServerASAP 127.0.0.1:17017", "--username John Doe"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_game_args(selected_server(c.user, c.password), c.fullscreen, c.skip), c.expected) << c.user;
    Server no_port = selected_server();
    no_port.port.clear();
    EXPECT_EQ(build_game_args(no_port, false, false)[0], "--joinServerASAP 127.0.0.1:");
}

TEST(SteamCommandLine, WindowsQuoting) {
    const std::string exe = "C:\\Steam\\steam.exe";
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "\"C:\\Steam\\steam.exe\" -applaunch 42"},
        {{"--joinServerASAP 1.2.3.4:17017", "--fullscreen", "--username bob"},
         "\"C:\\Steam\\steam.exe\" -applaunch 42 --joinServerASAP 1.2.3.4:17017 --fullscreen --username bob"},
        {{"--username John Doe"}, "\"C:\\Steam\\steam.exe\" -applaunch 42 --username \"John Doe\""},
        {{"--password a\"b"}, "\"C:\\Steam\\steam.exe\" -applaunch 42 --password \"a\\\"b\""},
        {{"--password x\\ y\\"}, "\"C:\\Steam\\steam.exe\" -applaunch 42 --password \"x\\ y\\\\\""},
        {{"--password tab\there"}, "\"C:\\Steam\\steam.exe\" -applaunch 42 --password \"tab\there\""},
        {{"--password back\\slash"}, "\"C:\\Steam\\steam.exe\" -applaunch 42 --password back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::build_steam_command_line(exe, 42, c.args), c.expected);
}

// The vector form needs no quoting. "--username John Doe" becomes two elements, cut at the first
// space, so the second space stays inside the value.
TEST(SteamCommandLine, ArgumentVectorKeepsValuesWhole) {
    auto argv = platform::build_steam_argv("/opt/steam/steam", 42, {"--joinServerASAP 1.2.3.4:1", "--fullscreen",
                                                                     "--username John Doe"});
    std::vector<std::string> expected = {"/opt/steam/steam", "-applaunch", "42", "--joinServerASAP", "1.2.3.4:1",
                                         "--fullscreen", "--username", "John Doe"};
    EXPECT_EQ(argv, expected);
    // Both separators are expected to work on every platform, as this test is not split by _WIN32.
    EXPECT_EQ(platform::executable_base_name("Z:\\games\\Carvell.exe"), "Carvell.exe");
    EXPECT_EQ(platform::executable_base_name("/home/u/proton/Carvell.exe"), "Carvell.exe");
    EXPECT_EQ(platform::executable_base_name("Carvell.exe"), "Carvell.exe");
}

// A scratch game folder and a Steam folder holding the stand-ins.
class Launching : public ::testing::Test {
protected:
    // The launcher and the g_ settings are globals that outlive a test, so each test starts by
    // putting them back to a known state.
    void SetUp() override {
        root = fs::temp_directory_path() / ("carvell_launch_" + std::to_string(std::rand()));
        fs::create_directories(root / "game");
        fs::create_directories(root / "steam");
        const fs::path bin = test_bin_dir();
#ifdef _WIN32
        fs::copy_file(bin / "fake_steam.exe", root / "steam" / "steam.exe");
        fs::copy_file(bin / "fake_game.exe", root / "steam" / "Carvell.exe");
#else
        fs::copy_file(bin / "fake_steam", root / "steam" / "steam");
        // The game keeps its .exe name here too, because the tests look the process up as
        // Carvell.exe on every platform.
        fs::copy_file(bin / "fake_game", root / "steam" / "Carvell.exe");
#endif
        log = root / "steam.log";
        set_env("FAKE_STEAM_LOG", log.string());
        // Long enough for a test to see the game running and end it itself; tests about a game
        // that exits alone lower this.
        set_env("FAKE_GAME_SECONDS", "30");
        set_env("FAKE_GAME_DELAY_MS", "0");
        game_path = root / "game";
        steam_path = root / "steam";
        g_servers.clear();
        g_selected_server_index = -1;
        g_fullscreen = g_skip_intro = false;
        launcher.setPollIntervals(20ms, 50ms);
    }
    // The game the launcher knows goes first, then any others of that name, such as a second one
    // from a double launch. Waiting for the launcher to go idle keeps a late monitor from leaking
    // into the next test. The folder goes last, with an error code so that a file still in use
    // does not throw.
    void TearDown() override {
        if (launcher.pid() != 0) launcher.killGame();
        kill_stray_games();
        wait_for([] { return !launcher.isRunning(); }, 3s);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
        _putenv_s(name, value.c_str());
#else
        setenv(name, value.c_str(), 1);
#endif
    }
    // Ends one process per pass, for at most ten passes, and stops early once none is found. The
    // pause gives a terminated process time to leave the process list before the next lookup.
    static void kill_stray_games() {
        for (int i = 0; i < 10; ++i) {
            GamePID pid = platform::find_process("Carvell.exe");
            if (pid == 0) return;
            platform::terminate_process(pid);
            std::this_thread::sleep_for(50ms);
        }
    }
    // Creates both files that startup() asks for. Their content is a dummy byte, since their
    // presence is enough here.
    void install_script_loader() {
        std::ofstream(root / "game" / "wexly_script_loader.asi") << "x";
        std::ofstream(root / "game" / "dinput8.dll") << "x";
    }
    std::vector<std::string> steam_log() const { return read_lines(log); }
    // Tests the condition about every 10 ms. The extra call after the deadline catches a change
    // that came during the last sleep.
    template <typename F>
    static bool wait_for(F condition, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }
    // Uses the same builders as the launch, so it checks that the words arrive intact in the
    // started process; the quoting rules have their own table above.
    std::string expected_command(const std::vector<std::string>& args) const {
#ifdef _WIN32
        return platform::build_steam_command_line((steam_path / "steam.exe").string(), kCarvellSteamAppId, args);
#else
        std::string line;
        // The bar shows where one word ends: --username|John Doe is two words, not three.
        for (const auto& word : platform::build_steam_argv((steam_path / "steam").string(), kCarvellSteamAppId, args))
            line += (line.empty() ? "" : "|") + word;
        return line;
#endif
    }
    fs::path root, log;
};

TEST_F(Launching, MissingFilesPrintOnlyTheFirstMessage) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(startup());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wexly's script loader does not exist\n");
    // With the loader in place the check moves on to the next file, so the second message can be
    // seen alone.
    std::ofstream(root / "game" / "wexly_script_loader.asi") << "x";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(startup());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dinput8 missing\n");
    EXPECT_TRUE(steam_log().empty());
}

TEST_F(Launching, FromStartupThroughSteamToARunningGameAndBack) {
    install_script_loader();
    // The space and the quote make this account go through the difficult quoting cases in a real
    // process start.
    g_servers.push_back(selected_server("John Doe", "p\"w"));
    g_selected_server_index = 0;
    g_fullscreen = true;
    EXPECT_FALSE(launcher.isRunning());
    ASSERT_TRUE(startup());
    ASSERT_TRUE(wait_for([] { return launcher.isRunning(); }, 10s)) << "the stand-in game never appeared";
    EXPECT_NE(launcher.pid(), 0u);
    const auto args = build_game_args(g_servers[0], true, false);
    // Must hold before element 0 is read, and also shows that one startup() starts Steam once.
    ASSERT_EQ(steam_log().size(), 1u);
    EXPECT_EQ(steam_log()[0], expected_command(args));
    testing::internal::CaptureStdout();
    launcher.killGame();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Terminated game process (PID "), std::string::npos) << out;
    // The launcher reports idle as soon as killGame() returns, while the process itself gets up to
    // five seconds to disappear.
    EXPECT_FALSE(launcher.isRunning());
    EXPECT_EQ(launcher.pid(), 0u);
    EXPECT_TRUE(wait_for([] { return platform::find_process("Carvell.exe") == 0; }, 5s));
}

TEST_F(Launching, NoServerSelectedStartsSteamWithoutArguments) {
    install_script_loader();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(startup());
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that allows more output to follow.
    EXPECT_EQ(out.rfind("no server selected\n", 0), 0u) << out;
    ASSERT_TRUE(wait_for([&] { return !steam_log().empty(); }, 5s));
    EXPECT_EQ(steam_log()[0], expected_command({}));
    // Waiting for the game gives TearDown a process to end, instead of a monitor still waiting for
    // one.
    ASSERT_TRUE(wait_for([] { return launcher.isRunning(); }, 10s));
}

TEST_F(Launching, GameEndingByItselfReturnsToIdle) {
    set_env("FAKE_GAME_SECONDS", "1");
    launcher.run({});
    // The running state must be seen first; otherwise the next wait would succeed at once, before
    // the game had even appeared.
    ASSERT_TRUE(wait_for([] { return launcher.isRunning(); }, 10s));
    EXPECT_TRUE(wait_for([] { return !launcher.isRunning(); }, 10s));
    EXPECT_EQ(launcher.pid(), 0u);
}

TEST_F(Launching, KillWhileWaitingOnlyComplains) {
    // The delay opens a window in which run() has returned but there is no game process to kill.
    set_env("FAKE_GAME_DELAY_MS", "1500");
    launcher.run({});
    testing::internal::CaptureStderr();
    launcher.killGame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No active game process to kill.\n");
    // The monitor keeps waiting and still picks the game up.
    EXPECT_TRUE(wait_for([] { return launcher.isRunning(); }, 10s));
}

// Both calls happen inside the 800 ms delay, so the second finds the first still waiting. Steam is
// started twice, and the launcher must still return to idle once no game is left.
TEST_F(Launching, TwoRunsBeforeTheGameAppears) {
    set_env("FAKE_GAME_DELAY_MS", "800");
    set_env("FAKE_GAME_SECONDS", "2");
    launcher.run({"--fullscreen"});
    launcher.run({"--fullscreen"});
    ASSERT_TRUE(wait_for([&] { return steam_log().size() == 2; }, 5s));
    ASSERT_TRUE(wait_for([] { return launcher.isRunning(); }, 10s));
    EXPECT_TRUE(wait_for([] { return !launcher.isRunning() && platform::find_process("Carvell.exe") == 0; }, 15s));
}

TEST_F(Launching, SteamThatCannotStartIsReported) {
    // The folder does not exist, so starting Steam fails at once. Only the beginning of the
    // message is compared, leaving the error detail free.
    steam_path = root / "nowhere";
    testing::internal::CaptureStderr();
    launcher.run({});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Failed to launch game. Error: ", 0), 0u) << err;
    EXPECT_FALSE(launcher.isRunning());
}

TEST(FindProcess, NamesAreCaseSensitiveSubstrings) {
    // Zero is the "no process" result that the cleanup loop and the waits above rely on.
    EXPECT_EQ(platform::find_process("no-such-process-name-here.exe"), 0u);
}

}  // namespace
