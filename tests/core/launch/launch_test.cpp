// Launch preparation and the Steam game launcher, with a stand-in Steam client that
// records its command line and starts a stand-in game process named Carvell.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "carvell/core/launch.hpp"
#include "test_paths.hpp"
#include "carvell/core/platform/process.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/steam_launcher.hpp"
#include "carvell/core/utf8.hpp"

namespace {
// The record PLAY plays (the window's selection).
int selected_record = -1;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty user or password stands for one that was not given; build_game_args then leaves its
// option out.
Server selected_server(const std::string& user = "", const std::string& password = "") {
    Server s;
    s.ip = "127.0.0.1";
    s.port = "17017";
    s.account.username = user;
    s.account.password = password;
    return s;
}

TEST(GameArguments, Table) {
    struct Case {
        const char* user;
        const char* password;
        bool fullscreen, skip;
        std::vector<std::string> expected;
    };
    // The order is fixed: server, fullscreen, skip, user name, password. An option and its value
    // form one string, so "--username John Doe" is a single element; splitting or quoting it is
    // left to the platform functions tested below.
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
    // An empty port keeps the colon, so the argument still has its address:port shape.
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

TEST(SteamCommandLine, ArgumentVectorKeepsValuesWhole) {
    // Each string is split at its first space only, so "--username John Doe" gives the two words
    // "--username" and "John Doe". No quoting is needed, as the words are passed separately.
    auto argv = platform::build_steam_argv("/opt/steam/steam", 42, {"--joinServerASAP 1.2.3.4:1", "--fullscreen",
                                                                     "--username John Doe"});
    std::vector<std::string> expected = {"/opt/steam/steam", "-applaunch", "42", "--joinServerASAP", "1.2.3.4:1",
                                         "--fullscreen", "--username", "John Doe"};
    EXPECT_EQ(argv, expected);
    // Both kinds of separator count on every platform, because a Windows program run through
    // Proton can show a path with backslashes on Linux.
    EXPECT_EQ(platform::executable_base_name("Z:\\games\\Carvell.exe"), "Carvell.exe");
    EXPECT_EQ(platform::executable_base_name("/home/u/proton/Carvell.exe"), "Carvell.exe");
    EXPECT_EQ(platform::executable_base_name("Carvell.exe"), "Carvell.exe");
}

// A scratch game folder and a Steam folder holding the stand-ins.
class Launching : public ::testing::Test {
protected:
    void SetUp() override {
        original_dir = fs::current_path();
        root = make_temp_dir("carvell_launch_");
        ASSERT_FALSE(root.empty()) << "no temporary folder";
        fs::create_directories(root / "game");
        fs::create_directories(root / "steam");
        const fs::path bin = test_bin_dir();
#ifdef _WIN32
        fs::copy_file(bin / "fake_steam.exe", root / "steam" / "steam.exe");
        fs::copy_file(bin / "fake_game.exe", root / "steam" / "Carvell.exe");
#else
        fs::copy_file(bin / "fake_steam", root / "steam" / "steam");
        fs::copy_file(bin / "fake_game", root / "steam" / "Carvell.exe");
#endif
        log = root / "steam.log";
        set_env("FAKE_STEAM_LOG", log.string());
        set_env("FAKE_GAME_SECONDS", "30");
        set_env("FAKE_GAME_DELAY_MS", "0");
        game_path = root / "game";
        steam_path = root / "steam";
        g_servers.clear();
        selected_record = -1;
        g_fullscreen = g_skip_intro = false;
        // The first interval paces the search for a game that has yet to appear, the second the
        // checks on a running one. Setting them here also undoes the one-hour value a test below
        // uses.
        launcher().setPollIntervals(20ms, 50ms);
    }
    void TearDown() override {
        // One test makes a folder under root the working folder, and Windows does not remove the
        // current folder of a running process, so the test steps out first.
        fs::current_path(original_dir);
        // With no recorded game killGame would only print its complaint, hence the check on pid().
        if (launcher().pid() != 0) launcher().killGame();
        // Catches games the launcher does not have on record, such as the second one after two
        // runs. The wait that follows gives the monitor time to return to idle before the next
        // test uses the same launcher.
        kill_stray_games();
        wait_for([] { return !launcher().isRunning(); }, 3s);
        std::error_code ec;
        // The error code form does not throw, so a file that is still in use cannot fail the test
        // during cleanup.
        fs::remove_all(root, ec);
    }
    static void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
        // An empty value removes the variable on Windows, while setenv keeps it with an empty
        // text.
        _putenv_s(name, value.c_str());
#else
        setenv(name, value.c_str(), 1);
#endif
    }
    static void kill_stray_games() {
        // Ends at most ten games, one per round. The pause lets a terminated process leave the
        // process list, so the next search does not return it again.
        for (int i = 0; i < 10; ++i) {
            GamePID pid = platform::find_process("Carvell.exe");
            if (pid == 0) return;
            platform::terminate_process(pid);
            std::this_thread::sleep_for(50ms);
        }
    }
    void install_script_loader() {
        // One byte is enough: startup is satisfied by these two files being there.
        std::ofstream(root / "game" / "wexly_script_loader.asi") << "x";
        std::ofstream(root / "game" / "dinput8.dll") << "x";
    }
    std::vector<std::string> steam_log() const { return read_lines(log); }
    template <typename F>
    static bool wait_for(F condition, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        // One last look after the deadline, so a condition that came true during the final sleep
        // still counts and a limit of zero still checks once.
        return condition();
    }
    std::string expected_command(const std::vector<std::string>& args) const {
#ifdef _WIN32
        return platform::build_steam_command_line(utf8::from_path(steam_path / "steam.exe"), kCarvellSteamAppId, args);
#else
        std::string line;
        for (const auto& word : platform::build_steam_argv(utf8::from_path(steam_path / "steam"), kCarvellSteamAppId, args))
            line += (line.empty() ? "" : "|") + word;
        return line;
#endif
    }
    // Copies the stand-in Steam client and game into dir.
    static void install_standins(const fs::path& dir) {
        fs::create_directories(dir);
        const fs::path bin = test_bin_dir();
#ifdef _WIN32
        // copy_file throws when the target exists, so install_standins may run only once for a
        // folder.
        fs::copy_file(bin / "fake_steam.exe", dir / "steam.exe");
        fs::copy_file(bin / "fake_game.exe", dir / "Carvell.exe");
#else
        fs::copy_file(bin / "fake_steam", dir / "steam");
        fs::copy_file(bin / "fake_game", dir / "Carvell.exe");
#endif
    }
    static void install_script_loader(const fs::path& dir) {
        fs::create_directories(dir);
        std::ofstream(dir / "wexly_script_loader.asi") << "x";
        std::ofstream(dir / "dinput8.dll") << "x";
    }
    // Plays the selected server and returns what the stand-in game received: its command
    // line, working folder and argument words (joined by '|'); stops the game afterwards.
    std::vector<std::string> play_and_read_game_log() {
        const fs::path game_log = root / "game.log";
        // The same log name is used for each call; without the removal, three lines left by an
        // earlier game would satisfy the wait below.
        fs::remove(game_log);
        set_env("FAKE_GAME_LOG", utf8::from_path(game_log));
        // Only one capture of standard output may be open at a time, so this one is closed before
        // the one around killGame begins. The captured text is dropped.
        testing::internal::CaptureStdout();
        const bool started = startup(selected_record);
        testing::internal::GetCapturedStdout();
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // vector does not allow.
        EXPECT_TRUE(started);
        EXPECT_TRUE(wait_for([] { return launcher().isRunning(); }, 10s)) << "the stand-in game never appeared";
        // The process shows up before it has written its log, so the three lines are waited for
        // before the game is stopped.
        EXPECT_TRUE(wait_for([&] { return read_lines(game_log).size() >= 3; }, 5s));
        testing::internal::CaptureStdout();
        launcher().killGame();
        testing::internal::GetCapturedStdout();
        kill_stray_games();
        set_env("FAKE_GAME_LOG", "");
        return read_lines(game_log);
    }
    fs::path original_dir, root, log;
};

// Folder names and account text inside and outside code page 1252, with spaces, quotes
// and backslashes: Steam starts from such a folder and the game receives the exact words.
TEST_F(Launching, FoldersAndNamesInAnyScriptReachTheGameExactly) {
    struct Case {
        const char* folder;
        const char* user;
        const char* password;
    };
    // The hard passwords are those where a backslash meets a quote: the second ends in a
    // backslash, just before the closing quote Windows quoting adds, and the third has \" inside,
    // which must be written as \\\" there.
    const Case cases[] = {
        {"stëam", "Jörg Ωmega", "päss wörd"},
        {"Стим", "Иван \"Грозный\"", "ключ \"x\" \\"},
        {"游戏", "玩家 一", "密码\\\" é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        steam_path = root / utf8::to_path(std::string(c.folder) + " steam");
        game_path = root / utf8::to_path(std::string(c.folder) + " game");
        install_standins(steam_path);
        install_script_loader(game_path);
        g_servers.clear();
        g_servers.push_back(selected_server(c.user, c.password));
        selected_record = 0;
        // All cases share one client log, so the count is taken first; exactly one more line also
        // shows that one PLAY starts Steam once.
        const std::size_t steam_runs = steam_log().size();
        const auto game = play_and_read_game_log();
        ASSERT_EQ(steam_log().size(), steam_runs + 1);
        EXPECT_EQ(steam_log().back(), expected_command(build_game_args(g_servers[0], false, false)));
        ASSERT_EQ(game.size(), 3u);
        EXPECT_EQ(game[2], std::string("--joinServerASAP|127.0.0.1:17017|--username|") + c.user + "|--password|" +
                               c.password);
    }
}

// The launcher's working folder outside the code page: Steam is found relative to it
// and the game inherits it.
TEST_F(Launching, WorkingFolderOutsideTheCodePage) {
    const fs::path work = root / utf8::to_path("Рабочая 游戏 é");
    install_standins(work);
    install_script_loader(work / utf8::to_path("игра"));
    // game_path is relative from here on, so the working folder has to be changed before startup
    // looks for the script loader.
    fs::current_path(work);
    game_path = utf8::to_path("игра");
#ifdef _WIN32
    steam_path.clear();  // steam.exe in the working folder
#else
    steam_path = ".";
#endif
    g_servers.push_back(selected_server("Jörg", ""));
    selected_record = 0;
    const auto game = play_and_read_game_log();
    ASSERT_EQ(game.size(), 3u);
    // Compared with current_path() rather than work, because the system may report another
    // spelling when the temporary folder is reached through a link.
    EXPECT_EQ(utf8::to_path(game[1]), fs::current_path());
    EXPECT_EQ(game[2], "--joinServerASAP|127.0.0.1:17017|--username|Jörg");
}

TEST_F(Launching, MissingFilesPrintOnlyTheFirstMessage) {
    testing::internal::CaptureStdout();
    // Both files are missing, yet only the script loader is named; once it exists, the second call
    // gets as far as dinput8.dll. Steam is not started in either case.
    EXPECT_FALSE(startup(selected_record));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wexly's script loader does not exist\n");
    std::ofstream(root / "game" / "wexly_script_loader.asi") << "x";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(startup(selected_record));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dinput8 missing\n");
    EXPECT_TRUE(steam_log().empty());
}

TEST_F(Launching, FromStartupThroughSteamToARunningGameAndBack) {
    install_script_loader();
    g_servers.push_back(selected_server("John Doe", "p\"w"));
    selected_record = 0;
    g_fullscreen = true;
    EXPECT_FALSE(launcher().isRunning());
    ASSERT_TRUE(startup(selected_record));
    ASSERT_TRUE(wait_for([] { return launcher().isRunning(); }, 10s)) << "the stand-in game never appeared";
    EXPECT_NE(launcher().pid(), 0u);
    const auto args = build_game_args(g_servers[0], true, false);
    ASSERT_EQ(steam_log().size(), 1u);
    EXPECT_EQ(steam_log()[0], expected_command(args));
    testing::internal::CaptureStdout();
    launcher().killGame();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Terminated game process (PID "), std::string::npos) << out;
    // The launcher's own state must be idle as soon as killGame returns, so it is checked without
    // waiting; the process itself may take a moment to leave the process list.
    EXPECT_FALSE(launcher().isRunning());
    EXPECT_EQ(launcher().pid(), 0u);
    EXPECT_TRUE(wait_for([] { return platform::find_process("Carvell.exe") == 0; }, 5s));
}

TEST_F(Launching, NoServerSelectedStartsSteamWithoutArguments) {
    install_script_loader();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(startup(selected_record));
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests only the start of the text, so more output may follow the
    // message.
    EXPECT_EQ(out.rfind("no server selected\n", 0), 0u) << out;
    ASSERT_TRUE(wait_for([&] { return !steam_log().empty(); }, 5s));
    EXPECT_EQ(steam_log()[0], expected_command({}));
    ASSERT_TRUE(wait_for([] { return launcher().isRunning(); }, 10s));
}

TEST_F(Launching, GameEndingByItselfReturnsToIdle) {
    set_env("FAKE_GAME_SECONDS", "1");
    // Calling run directly skips the file checks in startup, so this test needs no script loader.
    launcher().run({});
    ASSERT_TRUE(wait_for([] { return launcher().isRunning(); }, 10s));
    EXPECT_TRUE(wait_for([] { return !launcher().isRunning(); }, 10s));
    EXPECT_EQ(launcher().pid(), 0u);
}

TEST_F(Launching, KillWhileWaitingOnlyComplains) {
    // The delay must outlast the calls to run and killGame, so that the kill falls in the time
    // before a game is on record.
    set_env("FAKE_GAME_DELAY_MS", "1500");
    launcher().run({});
    testing::internal::CaptureStderr();
    launcher().killGame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No active game process to kill.\n");
    // The monitor keeps waiting and still picks the game up.
    EXPECT_TRUE(wait_for([] { return launcher().isRunning(); }, 10s));
}

TEST_F(Launching, TwoRunsBeforeTheGameAppears) {
    set_env("FAKE_GAME_DELAY_MS", "800");
    set_env("FAKE_GAME_SECONDS", "2");
    launcher().run({"--fullscreen"});
    launcher().run({"--fullscreen"});
    ASSERT_TRUE(wait_for([&] { return steam_log().size() == 2; }, 5s));
    ASSERT_TRUE(wait_for([] { return launcher().isRunning(); }, 10s));
    // Each run brings its own game, so an idle launcher is not enough: the process list must be
    // free of the second one too, at the same moment.
    EXPECT_TRUE(wait_for([] { return !launcher().isRunning() && platform::find_process("Carvell.exe") == 0; }, 15s));
}

TEST_F(Launching, SteamThatCannotStartIsReported) {
    steam_path = root / "nowhere";
    testing::internal::CaptureStderr();
    launcher().run({});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Failed to launch game. Error: ", 0), 0u) << err;
    EXPECT_FALSE(launcher().isRunning());
}

#ifndef _WIN32
// A Steam folder whose name is not UTF-8 cannot be stored as JSON text: it is refused,
// and a folder of any script that is UTF-8 is taken.
TEST(DetectSteamDir, RefusesFolderNamesThatAreNotUtf8) {
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path base = fs::temp_directory_path() / ("carvell_home_" + std::to_string(getpid()));
    const char* saved = std::getenv("HOME");
    // Copied at once, because setenv below may invalidate the pointer getenv returned.
    const std::string old_home = saved ? saved : "";
    struct Case {
        std::string home;
        bool found;
    };
    // The bytes ff and fe occur nowhere in UTF-8, and e6 b8 are the first two bytes of a
    // three-byte character whose last is missing.
    const Case cases[] = {{"Jörg Стим 游戏", true}, {"bad\xff\xfe name", false}, {"cut \xe6\xb8", false}};
    for (const auto& c : cases) {
        const fs::path home = base / fs::path(c.home);
        // The Steam folder is made for the refused names as well, so an empty result comes from
        // the name and not from a missing folder.
        fs::create_directories(home / ".steam" / "steam");
        setenv("HOME", home.c_str(), 1);
        const fs::path found = platform::detect_steam_dir();
        EXPECT_EQ(!found.empty(), c.found) << c.home;
        if (c.found) {
            EXPECT_EQ(found, home / ".steam/steam");
        }
    }
    setenv("HOME", old_home.c_str(), 1);
    std::error_code ec;
    fs::remove_all(base, ec);
}
#endif

TEST(FindProcess, NamesAreCaseSensitiveSubstrings) {
    // 0 is the result for no match; the matching of real names is tested in OnlyTheExactName.
    EXPECT_EQ(platform::find_process("no-such-process-name-here.exe"), 0u);
}

// A stand-in game under another name, or as another user, running for 30 s.
class OtherProcess {
public:
    OtherProcess(const std::string& exe_name, bool as_another_user) {
        folder = make_temp_dir("carvell_other_");
        // A constructor cannot use ASSERT, which returns from the function; gtest reports the
        // exception as a failure instead.
        if (folder.empty()) throw std::runtime_error("no temporary folder");
        exe = folder / exe_name;
#ifdef _WIN32
        (void)as_another_user;
        fs::copy_file(test_bin_dir() / "fake_game.exe", exe);
        // CreateProcessW may write into its command line, so it gets a buffer of its own and not a
        // literal.
        std::wstring line = L"\"" + exe.wstring() + L"\" 30";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            process = info.hProcess;
            // The thread handle is not needed, but the process handle is kept: while it is open,
            // Windows does not give the process id to another process.
            CloseHandle(info.hThread);
            pid = info.dwProcessId;
        }
#else
        fs::copy_file(test_bin_dir() / "fake_game", exe);
        // Leaves mode 0755 (0777 without 0022), so the other user can enter the folder and run the
        // copy but not change the folder.
        fs::permissions(folder, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
        child = ::fork();
        if (child == 0) {
            // The group goes first: once the user id has been given up, the process no longer has
            // the right to change its group.
            if (as_another_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(120);
            ::execl(exe.c_str(), exe_name.c_str(), "30", static_cast<char*>(nullptr));
            // Reached only when execl failed. _exit ends the child without running the exit
            // handlers or flushing the buffers it copied from the test process.
            _exit(121);
        }
        pid = static_cast<GamePID>(child);
#endif
    }
    ~OtherProcess() {
#ifdef _WIN32
        if (process) {
            TerminateProcess(process, 1);
            // TerminateProcess does not wait for the end, and the running program's file cannot be
            // deleted, so up to 5 seconds are allowed before the folder is removed.
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
#else
        // child is -1 when the fork failed or ends_within has already collected the process. kill
        // with -1 would signal every process this user may signal, so the check must stay.
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
#endif
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Until the new program runs under its own name (or 2 s).
    void wait_until_started() const {
        for (int i = 0; i < 200; ++i) {
#ifndef _WIN32
            // Between fork and exec the child still carries the test program's name, and a search
            // by name in that time would prove nothing.
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            // Linux keeps at most 15 characters of the name here, so the expected one is cut
            // alike. "Carvell.exe.old" has exactly 15 and still fits whole.
            if (name == exe.filename().string().substr(0, 15)) return;
#else
            return;
#endif
            std::this_thread::sleep_for(10ms);
        }
    }
    fs::path folder, exe;
    GamePID pid = 0;
#ifdef _WIN32
    HANDLE process = nullptr;
#else
    pid_t child = -1;
#endif
};

TEST(FindProcess, OnlyTheExactName) {
    // Each name misses by little: something in front, something behind, or the last letter gone.
    for (const char* other_name : {"MyCarvell.exe", "xCarvell.exe", "Carvell.exe.old", "Carvell.exe.bak", "Carvell.ex"}) {
        OtherProcess other(other_name, false);
        ASSERT_NE(other.pid, 0u);
        other.wait_until_started();
        // Other tests may run a game of their own at the same time: only this one matters.
        EXPECT_NE(platform::find_process("Carvell.exe"), other.pid) << other_name;
    }
    OtherProcess game("Carvell.exe", false);
    ASSERT_NE(game.pid, 0u);
    game.wait_until_started();
    EXPECT_TRUE([&] {
        for (int i = 0; i < 200; ++i) {
            // Any match will do, since another test's game may be the one found.
            if (platform::find_process("Carvell.exe") != 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }()) << "the game itself is found";
}

#ifdef _WIN32
TEST(FindProcess, OnlyTheExactNameInThisSession) {
    struct Case {
        const wchar_t* exe;
        std::optional<unsigned long> session;
        bool ours;
    };
    // Letter case does not matter, but the whole name must match, down to a trailing space. The
    // session must be known and equal to our own, which is 1 in these rows.
    const Case cases[] = {
        {L"Carvell.exe", 1, true},       {L"CARVELL.EXE", 1, true},     {L"carvell.exe", 1, true},
        {L"xCarvell.exe", 1, false},     {L"Carvell.exe.bak", 1, false}, {L"Carvell.ex", 1, false},
        {L"Carvell.exe ", 1, false},     {L"Carvell.exe", 2, false},     {L"Carvell.exe", 0, false},
        {L"Carvell.exe", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::is_own_session_process(c.exe, L"Carvell.exe", c.session, 1u), c.ours)
            << utf8::narrow(c.exe) << " in session " << (c.session ? std::to_string(*c.session) : "unknown");
    EXPECT_FALSE(platform::is_own_session_process(L"Carvell.exe", L"Carvell.exe", 1u, std::nullopt))
        << "without our own session nothing is ours";

    // A real process in this session, under another letter case, is found as itself.
    OtherProcess game("CARVELL.exe", false);
    ASSERT_NE(game.pid, 0u);
    DWORD ours = 0, its = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &ours));
    ASSERT_TRUE(ProcessIdToSessionId(game.pid, &its));
    EXPECT_EQ(its, ours);
    EXPECT_TRUE([&] {
        for (int i = 0; i < 200; ++i) {
            if (platform::find_process("Carvell.exe") == game.pid) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }()) << "the game in this session is found";
}
#endif

#ifndef _WIN32
TEST(FindProcess, NeverAnotherUsersProcess) {
    // Only root may switch the child to another user id.
    if (::getuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
    OtherProcess theirs("Carvell.exe", true);
    ASSERT_GT(theirs.child, 0);
    theirs.wait_until_started();
    struct stat info {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(theirs.pid)).c_str(), &info), 0);
    // Checks the ground for the test: had the child kept our own user id, the result below would
    // say nothing about other users.
    ASSERT_EQ(info.st_uid, 65534u) << "the stand-in runs as another user";
    // The monitor follows what this finds, and STOP signals only that.
    EXPECT_NE(platform::find_process("Carvell.exe"), theirs.pid);
}
#endif

}  // namespace

namespace {
// Whether the process ends within the limit (it should not).
bool ends_within(OtherProcess& other, std::chrono::milliseconds limit) {
#ifdef _WIN32
    return WaitForSingleObject(other.process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
#else
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG the call returns 0 while the child runs and its id once it has ended, which
        // also collects it.
        if (::waitpid(other.child, nullptr, WNOHANG) == other.child) {
            // The id is free for the system to reuse from now on, so the destructor must neither
            // signal it nor wait for it.
            other.child = -1;
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
#endif
}
}  // namespace

// The game's process ends before the monitor looks again and its id passes to another
// process (here: the record names that process's id). STOP ends only what the monitor
// found, never the process now behind the id.
TEST_F(Launching, StopNeverReachesAProcessThatTookTheGamesId) {
    launcher().setPollIntervals(20ms, std::chrono::hours(1));  // the monitor does not notice the exit
    launcher().run({});
    ASSERT_TRUE(wait_for([] { return launcher().isRunning(); }, 10s)) << "the stand-in game never appeared";
    const GamePID game = launcher().pid();
    ASSERT_NE(game, 0u);
    // Ended behind the launcher's back, so its record still names this game when STOP comes.
    platform::terminate_process(game);
    ASSERT_TRUE(wait_for([&] { return platform::find_process("Carvell.exe") != game; }, 10s));
    OtherProcess other("Bystander.exe", false);
    ASSERT_NE(other.pid, 0u);
    other.wait_until_started();
    // Stands in for the system handing the old id to a new process, which a test cannot bring
    // about at will.
    launcher().replaceRecordedPidForTesting(other.pid);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    launcher().killGame();
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // When all is well this takes the full 2 seconds, as it has to see that the other process
    // lives on.
    EXPECT_FALSE(ends_within(other, 2s)) << "STOP ended another process: " << out;
    EXPECT_FALSE(launcher().isRunning());
}

// CANCEL before the game appears ends the monitor: it stops scanning the process list.
TEST_F(Launching, CancelEndsTheMonitor) {
    fs::remove(steam_path / "Carvell.exe");  // Steam starts; the game never comes
    launcher().run({});
    ASSERT_TRUE(wait_for([&] { return !steam_log().empty(); }, 5s));
    // Shows that a monitor was running before the cancel; otherwise a count of 0 below would prove
    // nothing.
    ASSERT_GE(launcher().activeMonitors(), 1u);
    launcher().cancel();
    // The monitor may need a moment to notice the cancel, so its end is waited for and not
    // expected at once.
    EXPECT_TRUE(wait_for([] { return launcher().activeMonitors() == 0; }, 10s)) << "the monitor is still scanning";
    EXPECT_FALSE(launcher().isRunning());
}
