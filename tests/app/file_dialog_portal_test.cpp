// The Linux file dialog through the desktop portal: a stand-in portal (fake_portal.py) on a
// private session bus answers with a path or a cancel, and without a portal on the bus the
// window's own path field is asked for. Run by ctest under dbus-run-session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "carvell/app/file_dialog.hpp"
#include "carvell/core/config_file.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using file_dialog::Answer;
using file_dialog::Purpose;

const char* portal_dir() { return std::getenv("FAKE_PORTAL_DIR"); }

TEST(Portal, ChosenAndCancelled) {
    if (!portal_dir()) GTEST_SKIP() << "runs under fake_portal.py";
    unsetenv("CARVELL_FILE_DIALOG");
    const fs::path folder = portal_dir();
    struct Case {
        Purpose purpose;
        std::string answer;  // what the portal answers: a path, or "cancel"
        Answer::Kind kind;
    };
    // A space, a percent sign and letters outside ASCII come back percent-encoded in the URI.
    const std::string odd = (folder / "my lists 100% \xc3\xa5\xe4\xb8\xad.json").string();
    const Case cases[] = {
        {Purpose::Save, odd, Answer::Kind::Chosen},
        {Purpose::Open, (folder / "in.json").string(), Answer::Kind::Chosen},
        {Purpose::Save, "cancel", Answer::Kind::Cancelled},
        {Purpose::Open, "cancel", Answer::Kind::Cancelled},
    };
    for (const auto& c : cases) {
        std::ofstream(folder / "answer") << c.answer;
        const Answer answer = file_dialog::ask(c.purpose, "Export server list", "carvell-servers.json");
        EXPECT_EQ(answer.kind, c.kind) << c.answer << " " << answer.detail;
        if (c.kind == Answer::Kind::Chosen) {
            EXPECT_EQ(answer.path, c.answer);
        }
    }
    // What the portal was asked: the method, the title, a token, and the suggested name for a save.
    const std::vector<std::string> calls = read_lines(folder / "calls");
    ASSERT_EQ(calls.size(), 4u);
    const json save = json::parse(calls[0]), open = json::parse(calls[1]);
    EXPECT_EQ(save["method"], "SaveFile");
    EXPECT_EQ(save["title"], "Export server list");
    EXPECT_EQ(save["options"]["current_name"], "carvell-servers.json");
    EXPECT_FALSE(save["options"].value("handle_token", "").empty());
    EXPECT_EQ(open["method"], "OpenFile");
    EXPECT_EQ(open["options"]["multiple"], false);
    EXPECT_FALSE(open["options"].contains("current_name"));
}

// A session bus without the portal, or the field asked for: the window asks for the path.
TEST(NoPortal, TheWindowAsks) {
    if (portal_dir()) GTEST_SKIP() << "runs without fake_portal.py";
    unsetenv("CARVELL_FILE_DIALOG");
    const Answer answer = file_dialog::ask(Purpose::Save, "Export server list", "carvell-servers.json");
    EXPECT_EQ(answer.kind, Answer::Kind::Unavailable);
    EXPECT_FALSE(answer.detail.empty());
    setenv("CARVELL_FILE_DIALOG", "field", 1);
    EXPECT_EQ(file_dialog::ask(Purpose::Open, "Import server list", "").kind, Answer::Kind::Unavailable);
    unsetenv("CARVELL_FILE_DIALOG");
}

}  // namespace
