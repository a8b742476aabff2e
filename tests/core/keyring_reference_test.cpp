// The keyring's side of the file without a keyring: the label, the reference's form, and
// entries carrying a reference (or junk in its place) still loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/keyring.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"
#include "test_paths.hpp"

namespace {

TEST(KeyringReference, Label) {
    EXPECT_EQ(keyring::label({"r", "Home", "127.0.0.1", "17017", "me"}), "Carvell Online: Home (127.0.0.1:17017)");
    // A long or broken name is cut and made valid UTF-8 for D-Bus.
    const std::string label = keyring::label({"r", std::string(500, 'n') + "\xff", "h", "1", ""});
    EXPECT_LT(label.size(), 150u);
    EXPECT_TRUE(utf8::is_valid(label));
    EXPECT_TRUE(utf8::is_valid(keyring::label({"r", "a\xff\xc3", "h", "1", ""})));
}

TEST(KeyringReference, Form) {
    struct Case {
        std::string text;
        bool reference;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", true},   {"0123456789ABCDEF0123456789abcdef", false},
        {"0123456789abcdef0123456789abcde", false},   {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdef0123456789abcdeg", false},  {"", false},
        {"aesgcm:0123456789abcdef0123456789", false},
    };
    for (const auto& c : cases) EXPECT_EQ(keyring::is_reference(c.text), c.reference) << c.text;
    const std::string one = keyring::new_reference(), two = keyring::new_reference();
    EXPECT_TRUE(keyring::is_reference(one));
    EXPECT_NE(one, two);
}

// Without the worker (Windows, or no keyring started) such entries load with no password.
TEST(KeyringReference, EntriesWithAReferenceLoad) {
    const auto dir = make_temp_dir("carvell_keyref_");
    ASSERT_FALSE(dir.empty());
    const auto file = dir / "launcher.config.json";
    std::ofstream(file) << R"({"version":"1.0.0","settings":{"fullscreen":false,"skip_intro":false},)"
                           R"("directories":{"steam":{"path":"/s"},"game":{"path":"/g"}},"servers":[)"
                           R"({"name":"A","ip":"1.1.1.1","port":"1","account":{"username":"u","password":"",)"
                           R"("keyring":"0123456789abcdef0123456789abcdef"}},)"
                           R"({"name":"B","ip":"1.1.1.2","port":"1","account":{"username":"v","keyring":5}},)"
                           R"({"name":"C","ip":"1.1.1.3","port":"1","account":{"keyring":"x"}}]})";
    g_servers.clear();
    ConfigManager config(file.string());
    read_config_into_state(config);
    ASSERT_EQ(g_servers.size(), 3u);
    for (const auto& server : g_servers) EXPECT_TRUE(server.account.password.empty()) << server.name;
    EXPECT_EQ(g_servers[0].account.username, "u");
    g_servers.clear();
    std::filesystem::remove_all(dir);
}

}  // namespace
