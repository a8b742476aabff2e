// carvell_connect's text rule, argument builder, Steam URL and working folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connect_core.h"

namespace {

// The 'Z' fill makes a missing terminator show up as extra text, because the returned string runs
// to the first NUL. size has to be from 1 to 400: with 0 nothing is written and the fill has no
// end.
std::string copied(const std::string& src, size_t size) {
    char dest[400];
    std::memset(dest, 'Z', sizeof dest);
    copy_field(dest, src.c_str(), size);
    return dest;
}

TEST(CopyField, Table) {
    struct Case {
        std::string src;
        size_t size;
        std::string expected;
    };
    // Blanks go from both ends, and the text stops at the first byte outside printable ASCII, so
    // "caf\xc3\xa9" becomes "caf". The size includes the terminator: "ab   cd" in 4 bytes has room
    // for "ab ", whose last blank is then dropped too.
    const Case cases[] = {
        {"  player  ", 51, "player"},
        {"\t\r\n a b \v\f", 51, "a b"},
        {"name\x01tail", 51, "name"},
        {"caf\xc3\xa9", 51, "caf"},
        {"x\x7fy", 51, "x"},
        {"abcdef", 4, "abc"},
        {"ab   cd", 4, "ab"},
        {"", 51, ""},
        {"   ", 51, ""},
        {"C:/Games/Carvell.exe", 300, "C:/Games/Carvell.exe"},
        {std::string(60, 'n'), 51, std::string(50, 'n')},
    };
    for (const auto& c : cases) EXPECT_EQ(copied(c.src, c.size), c.expected) << "'" << c.src << "'";
    char untouched[2] = {'Q', 0};
    copy_field(untouched, "abc", 0);  // no room even for the terminator: nothing is written
    EXPECT_EQ(untouched[0], 'Q');
    // One byte holds the terminator alone, which replaces the marker.
    copy_field(untouched, "abc", 1);
    EXPECT_EQ(untouched[0], '\0');
}

// Paths keep letters of any script; a character that does not fit whole is left out.
TEST(CopyPathField, KeepsEveryScriptAndNeverCutsACharacter) {
    struct Case {
        std::string src;
        size_t size;
        std::string expected;
    };
    // Size 5 leaves four bytes for text. "ab" and a three-byte character need five, so that
    // character goes as a whole, and size 6 is the first that takes it.
    const Case cases[] = {
        {"  C:\\stëam\\Carvell.exe ", 300, "C:\\stëam\\Carvell.exe"},
        {"D:\\Стим\\游戏\\Carvell.exe", 300, "D:\\Стим\\游戏\\Carvell.exe"},
        {"ab\xe6\xb8\xb8", 5, "ab"},          // 3-byte character with room for 2 bytes only
        {"ab\xe6\xb8\xb8", 6, "ab\xe6\xb8\xb8"},
        {"a\xd0\xa1\xd0\xa2", 5, "a\xd0\xa1"},  // stops between two characters
        {"name\x01tail", 300, "name"},
        {"x\x7fy", 300, "x"},
    };
    for (const auto& c : cases) {
        char dest[400];
        std::memset(dest, 'Z', sizeof dest);
        copy_path_field(dest, c.src.c_str(), c.size);
        EXPECT_EQ(std::string(dest), c.expected) << "'" << c.src << "' in " << c.size;
    }
}

TEST(GameArgs, EveryCombinationAndItsExactSize) {
    const char* paths[] = {nullptr, ".\\Carvell.exe"};
    const char* servers[] = {nullptr, "play.example:17017"};
    const char* users[] = {nullptr, "bob"};
    for (const char* path : paths)
        for (int skip = 0; skip < 2; ++skip)
            for (const char* server : servers)
                for (const char* user : users) {
                    // The expected text follows one rule: an argument brings its own trailing
                    // space and the last space is cut. A user name counts only together with a
                    // server.
                    std::string expected;
                    if (path) expected += std::string("\"") + path + "\" ";
                    if (skip) expected += "--skipMoviesASAP ";
                    if (server) {
                        expected += std::string("--joinServerASAP ") + server + " ";
                        if (user) expected += std::string("--username \"") + user + "\" ";
                    }
                    // With no arguments there is no space to cut, and pop_back on an empty string
                    // is undefined.
                    if (!expected.empty()) expected.pop_back();
                    char* args = build_game_args(path, server, user, skip);
                    ASSERT_NE(args, nullptr);
                    EXPECT_EQ(std::string(args), expected);
                    // The buffer is sized exactly: one more than the text when the final space was cut.
                    const size_t size = game_args_size(path, server, user, skip);
                    // With only the path, the quoted text has 15 characters and the size is 17:
                    // the text, the cut space and the terminator.
                    EXPECT_EQ(size, std::string(args).size() + (expected.empty() ? 1 : 2))
                        << (path ? path : "-") << skip << (server ? server : "-") << (user ? user : "-");
                    std::free(args);
                }
}

TEST(GameArgs, QuotesInAUserNameStayInsideIt) {
    // A quote in the name gets a backslash and the final backslash is doubled, since a single one
    // would escape the closing quote. Left as they are, the quotes would end the name early and
    // turn --evil into an argument.
    char* args = build_game_args(nullptr, "h", "a\" --evil \"b\\", 0);
    EXPECT_EQ(std::string(args), "--joinServerASAP h --username \"a\\\" --evil \\\"b\\\\\"");
    EXPECT_EQ(game_args_size(nullptr, "h", "a\" --evil \"b\\", 0), std::string(args).size() + 2);
    std::free(args);
}

TEST(SteamUrl, EdgeCases) {
    const std::string id = std::to_string(CARVELL_STEAM_APP_ID);
    // Without a server the user name is dropped, so the URL carries the skip option alone.
    char* skip_only = build_game_args(nullptr, nullptr, "bob", 1);
    char* url = build_steam_url(skip_only);
    EXPECT_EQ(std::string(url), "steam://run/" + id + "//--skipMoviesASAP/");
    std::free(url);
    std::free(skip_only);
    char* full = build_game_args(nullptr, "1.2.3.4:17017", "bob", 1);
    url = build_steam_url(full);
    EXPECT_EQ(std::string(url), "steam://run/" + id + "//--skipMoviesASAP --joinServerASAP 1.2.3.4:17017 --username \"bob\"/");
    std::free(url);
    std::free(full);
    // With no arguments the "//" and the closing slash go as well.
    url = build_steam_url("");
    EXPECT_EQ(std::string(url), "steam://run/" + id);
    std::free(url);
}

TEST(WorkingFolder, Table) {
    struct Case {
        const char* path;
        bool ok;
        const char* folder;
    };
    // The folder ends before the last run of backslashes, so three in a row leave no trailing one.
    // Forward slashes do not separate here, so a path with only those has no folder.
    const Case cases[] = {
        {".\\Carvell.exe", true, "."},
        {"C:\\Carvell.exe", true, "C:"},
        {"C:\\Games\\\\\\Carvell.exe", true, "C:\\Games"},
        {"D:\\Games\\Carvell\\Carvell.exe", true, "D:\\Games\\Carvell"},
        {"Carvell.exe", false, ""},
        {"C:/Games/Carvell.exe", false, ""},
    };
    for (const auto& c : cases) {
        char folder[300] = "";
        EXPECT_EQ(working_folder(c.path, folder, sizeof folder) != 0, c.ok) << c.path;
        if (c.ok) {
            EXPECT_STREQ(folder, c.folder) << c.path;
        }
    }
}

}  // namespace
