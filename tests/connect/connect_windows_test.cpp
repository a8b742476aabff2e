// carvell_connect's settings and launch on Windows for real: the registry of the
// current user, process creation and the shell's URL handling (under Wine here).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "connect_core.h"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This is a real key of the current user. The fixture deletes it before and after its tests, so
// settings stored there by an installed launcher are lost on the machine that runs them.
const char* kKey = "Software\\Pellmont Games\\Carvell Quillon Edition\\Tamble";

DWORD read_dword(const char* name) {
    // The initial 0xFFFFFFFF marks a missing value; the tests expect only 0 or 1 from here.
    DWORD value = 0xFFFFFFFF, size = sizeof value;
    RegGetValueA(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

std::string read_string(const char* name) {
    char text[512] = "";
    DWORD size = sizeof text;
    if (RegGetValueA(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return "<none>";
    return text;
}

void write_string(const char* name, const std::string& value) {
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    // The size of a REG_SZ value includes its terminator, hence the extra byte.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// Writing replaces the type along with the data, which lets a test put a number where the launcher
// expects text.
void write_dword(const char* name, DWORD value) {
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string here.
std::string quoted(const std::string& text) {
    std::string out;
    out += '"';
    out += text;
    out += '"';
    return out;
}

// The started program writes its log in its own time, so the file is polled 500 times, 20 ms
// apart, for about ten seconds. The count is a minimum, because a read can also catch a log that
// is only partly written.
bool wait_for_lines(const fs::path& file, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
        if (read_lines(file).size() >= count) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class Connect : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
        // The process id separates parallel runs. Tests of one process share the name, so each
        // relies on TearDown of the one before.
        root = fs::temp_directory_path() / ("carvell_connect_" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(root / "game");
        original = fs::current_path();
        // settings_init prefers a Carvell.exe in the current folder, so the tests run from a
        // scratch folder that has none unless they put it there.
        fs::current_path(root);
    }
    void TearDown() override {
        // Windows does not delete the current folder of a running process, so the old one has to
        // be restored before remove_all.
        fs::current_path(original);
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "steam");
        // A started game can still hold the folder. With an error code the failed removal is
        // ignored instead of throwing.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    launcher_state load() {
        // The record starts zeroed, so a field that settings_init leaves alone reads as empty. The
        // test of wrong types depends on this.
        launcher_state state{};
        EXPECT_TRUE(settings_init(&state));
        return state;
    }
    fs::path root, original;
};

TEST_F(Connect, FirstStartWritesTheDefaults) {
    launcher_state state = load();
    EXPECT_EQ(read_dword("LAUNCHER_GAME_TYPE"), 0u);
    EXPECT_EQ(read_string("LAUNCHER_GAME_PATH"), "C:\\Program Files (x86)\\Pellmont Games\\Carvell Quillon Edition");
    EXPECT_EQ(read_string("LAUNCHER_USERNAME"), "player");
    EXPECT_EQ(read_string("LAUNCHER_SERVER"), "play.carvell-online.net");
    EXPECT_EQ(launch_mode_index(&state), 0);
    EXPECT_STREQ(state.user_name, "player");
    EXPECT_STREQ(state.server_address, "play.carvell-online.net");
    EXPECT_EQ(state.flags & 1, 1);
}

TEST_F(Connect, TypeTwoMeansExecutableAndIsSavedAsOne) {
    // The first load creates the key with its defaults; one value is then changed and the second
    // load reads the result.
    load();
    write_dword("LAUNCHER_GAME_TYPE", 2);
    launcher_state state = load();
    EXPECT_EQ(launch_mode_index(&state), 1);
    settings_save(&state);
    EXPECT_EQ(read_dword("LAUNCHER_GAME_TYPE"), 1u);
}

TEST_F(Connect, WrongTypesAndTooLongValuesLeaveFieldsAsTheyWere) {
    load();
    write_string("LAUNCHER_GAME_TYPE", "0");
    // 51 letters and the terminator need 52 bytes, one more than user_name holds, so the value is
    // not taken at all rather than cut. The 50 letters stored further down fill the field exactly.
    write_string("LAUNCHER_USERNAME", std::string(51, 'u'));
    write_dword("LAUNCHER_SERVER", 5);
    write_string("LAUNCHER_GAME_PATH", "C:/Games/Carvell/Carvell.exe");
    launcher_state state = load();
    EXPECT_EQ(launch_mode_index(&state), 1);  // only the skip flag was set initially
    EXPECT_STREQ(state.user_name, "");
    EXPECT_STREQ(state.server_address, "");
    // Forward slashes in the stored path come back as backslashes, which working_folder needs to
    // find the folder.
    EXPECT_STREQ(state.exe_path, "C:\\Games\\Carvell\\Carvell.exe");
    write_string("LAUNCHER_USERNAME", std::string(50, 'u'));
    state = load();
    EXPECT_EQ(std::string(state.user_name), std::string(50, 'u'));
}

TEST_F(Connect, LocalExecutableOverridesTheStoredPath) {
    std::ofstream(root / "Carvell.exe") << "x";
    launcher_state state = load();
    EXPECT_STREQ(state.exe_path, ".\\Carvell.exe");
}

TEST_F(Connect, ExecutableModeStartsTheGameInItsFolder) {
    const fs::path game = root / "game" / "Carvell.exe";
    fs::copy_file(test_bin_dir() / "fake_game.exe", game);
    const fs::path log = root / "game.log";
    // The game inherits this process's environment, so the variables have to be set before
    // launch_game.
    SetEnvironmentVariableA("FAKE_GAME_LOG", log.string().c_str());
    SetEnvironmentVariableA("FAKE_GAME_SECONDS", "1");
    launcher_state state = load();
    set_launch_mode(&state, 1);
    strcpy(state.exe_path, game.string().c_str());
    strcpy(state.server_address, "10.0.0.1:17017");
    strcpy(state.user_name, "John Doe");
    ASSERT_TRUE(launch_game(&state));
    ASSERT_TRUE(wait_for_lines(log, 2));
    auto lines = read_lines(log);
    EXPECT_EQ(lines[0], quoted(game.string()) + " --skipMoviesASAP --joinServerASAP 10.0.0.1:17017 --username \"John Doe\"");
    EXPECT_EQ(fs::path(lines[1]), game.parent_path());
    strcpy(state.exe_path, (root / "game").string().c_str());  // a folder, not a program
    EXPECT_FALSE(launch_game(&state));
    state.exe_path[0] = '\0';
    EXPECT_FALSE(launch_game(&state));
}

// u8string gives char8_t text in C++20, so its bytes are copied one by one into a plain string.
std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A game folder outside the ANSI code page: stored in the registry as REG_SZ text that
// a wide reader gets back exactly, and the game starts in it with its exact words.
TEST_F(Connect, GameFolderOutsideTheCodePage) {
    // Latin, Cyrillic and Chinese letters together do not fit into one legacy code page, so a
    // conversion through it would lose some of them.
    const fs::path folder = root / fs::path(u8"st\u00EBam \u0421\u0442\u0438\u043C \u6E38\u620F");
    fs::create_directories(folder);
    const fs::path game = folder / "Carvell.exe";
    fs::copy_file(test_bin_dir() / "fake_game.exe", game);
    // Its own log: a game of an earlier test may still hold the scratch folder.
    const fs::path log = root / "unicode_game.log";
    // Lines left by an earlier run would satisfy wait_for_lines too soon.
    fs::remove(log);
    SetEnvironmentVariableA("FAKE_GAME_LOG", log.string().c_str());
    SetEnvironmentVariableA("FAKE_GAME_SECONDS", "1");
    launcher_state state = load();
    set_launch_mode(&state, 1);
    set_exe_path(&state, utf8_of(game).c_str());
    EXPECT_EQ(std::string(state.exe_path), utf8_of(game));
    strcpy(state.server_address, "10.0.0.1:17017");
    strcpy(state.user_name, "John \"Doe\"");
    ASSERT_TRUE(launch_game(&state));
    ASSERT_TRUE(wait_for_lines(log, 3));
    auto lines = read_lines(log);
    EXPECT_EQ(lines[1], utf8_of(game.parent_path()));
    // The third line holds the arguments as the game parsed them, joined by bars. The quotes in
    // the user name arrive without their backslashes, so the escaping of build_game_args is undone
    // exactly.
    EXPECT_EQ(lines[2], "--skipMoviesASAP|--joinServerASAP|10.0.0.1:17017|--username|John \"Doe\"");

    settings_save(&state);
    wchar_t stored[512] = L"";
    // The size is given in bytes, not in wide characters.
    DWORD size = sizeof stored, type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Pellmont Games\\Carvell Quillon Edition\\Tamble",
                           L"LAUNCHER_GAME_PATH", RRF_RT_ANY, &type, stored, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(stored), game.wstring());
    EXPECT_STREQ(load().exe_path, utf8_of(game).c_str());
}

TEST_F(Connect, SteamModeHandsTheUrlToTheShell) {
    // The stand-in Steam client is this machine's handler of steam:// URLs.
    const fs::path steam = root / "steam.exe";
    fs::copy_file(test_bin_dir() / "fake_steam.exe", steam);
    const fs::path log = root / "steam.log";
    SetEnvironmentVariableA("FAKE_STEAM_LOG", log.string().c_str());
    // Registered machine-wide: this Wine does not merge the user's classes into HKCR.
    HKEY key;
    RegCreateKeyExA(HKEY_CLASSES_ROOT, "steam", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    // An empty "URL Protocol" value is what marks a class as a URL scheme; the size of 1 is its
    // terminator.
    RegSetValueExA(key, "URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(key);
    // The shell puts the URL in place of %1, and the quotes keep its spaces within one argument.
    const std::string command = quoted(steam.string()) + " \"%1\"";
    RegSetKeyValueA(HKEY_CLASSES_ROOT, "steam\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                    static_cast<DWORD>(command.size() + 1));
    // The launch mode stays at its default, index 0, which is the Steam mode.
    launcher_state state = load();
    strcpy(state.server_address, "10.0.0.1");
    strcpy(state.user_name, "bob");
    ASSERT_TRUE(launch_game(&state));
    ASSERT_TRUE(wait_for_lines(log, 1));
    const std::string line = read_lines(log)[0];
    // The comparison ends before the quoted user name, since quotes inside the URL meet the ones
    // around %1 on the handler's command line.
    EXPECT_NE(line.find("steam://run/" + std::to_string(CARVELL_STEAM_APP_ID) + "//--skipMoviesASAP --joinServerASAP 10.0.0.1 --username"),
              std::string::npos)
        << line;
}

}  // namespace
