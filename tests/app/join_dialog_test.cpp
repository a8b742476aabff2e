// The join link's dialog and "Copy invite link", through the real panels.
#include <string>

#include "carvell/core/link_handover.hpp"
#include "ui_harness.hpp"

namespace {

using ui_harness::drawn_text;
using ui_harness::without_spaces;

// Tests hand over a link with arrive(), act through clicks and keys, then check the list, the
// selection and g_starting_game.
class JoinDialog : public ui_harness::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Takes away a link still pending from an earlier test, which could otherwise open a
        // dialog in this one.
        link_handover::take();
        g_starting_game = false;
    }
    void TearDown() override {
        // Closes a dialog that a failed assertion left open, before the next test starts.
        press(ImGuiKey_Escape);
        g_starting_game = false;
        g_progress = 0;
    }
    // The dialog is drawn by the UI's frames, so they must run before its text or buttons can be
    // checked.
    static void arrive(const std::string& link) {
        link_handover::offer(link);
        frames(3);
    }
    // Drawn text comes back without spaces, so expected phrases are written that way or passed
    // through without_spaces(). It is empty when the dialog is not drawn.
    static std::string dialog_text() { return drawn_text("join_link"); }
};

// The name is percent-decoded: Harbour%20Town is stored as "Harbour Town" and found in the drawn
// text as "HarbourTown".
TEST_F(JoinDialog, ANewServerIsAddedOnlyByAdd) {
    add_record("Listed", "127.0.0.1", "9");
    arrive("carvell://join/127.0.0.2:17020?name=Harbour%20Town");
    EXPECT_NE(dialog_text().find("HarbourTown"), std::string::npos) << dialog_text();
    EXPECT_NE(dialog_text().find("127.0.0.2:17020"), std::string::npos);
    EXPECT_NE(dialog_text().find(without_spaces("not in your list")), std::string::npos);
    EXPECT_NE(dialog_text().find("Addandplay"), std::string::npos);
    frames(10);
    EXPECT_EQ(g_servers.size(), 1u) << "nothing is added without the player";
    click("join/add");
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[1].name, "Harbour Town");
    EXPECT_EQ(g_servers[1].ip, "127.0.0.2");
    EXPECT_EQ(g_servers[1].port, "17020");
    EXPECT_EQ(g_selected_server_index, 1);
    // The new record is also in the configuration, under its list index 1.
    EXPECT_EQ(config().get("servers/1/ip"), "127.0.0.2");
    EXPECT_FALSE(g_starting_game);
    EXPECT_EQ(dialog_text(), "");
}

// A link with only a host gets port 17017 and the default name.
TEST_F(JoinDialog, EnterAddsANewServer) {
    arrive("carvell://join/play.example.org");
    press(ImGuiKey_Enter);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, kDefaultServerName);
    EXPECT_EQ(g_servers[0].port, "17017");
    EXPECT_FALSE(g_starting_game);
}

// The flag shows that PLAY was pressed, not that a game came up.
TEST_F(JoinDialog, AddAndPlayPressesPlay) {
    arrive("carvell://join/127.0.0.2?name=x");
    click("join/add_play");
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_selected_server_index, 0);
    EXPECT_TRUE(g_starting_game);
}

TEST_F(JoinDialog, CancelAndEscapeChangeNothing) {
    arrive("carvell://join/127.0.0.2?name=x");
    click("join/cancel");
    EXPECT_TRUE(g_servers.empty());
    EXPECT_EQ(dialog_text(), "");
    arrive("carvell://join/127.0.0.2?name=x");
    press(ImGuiKey_Escape);
    EXPECT_TRUE(g_servers.empty());
    EXPECT_EQ(dialog_text(), "");
    EXPECT_EQ(config().get("servers").size(), 0u);
}

// The match ignores the host's case and fills in the absent port: PLAY.example.org finds
// play.example.org with 17017. A different name in the link does not prevent it.
TEST_F(JoinDialog, AListedServerIsSelectedAndEnterPlaysIt) {
    add_record("First", "127.0.0.1", "9");
    add_record("Second", "play.example.org", "17017");
    arrive("carvell://join/PLAY.example.org?name=Another%20name");
    EXPECT_EQ(g_selected_server_index, 1);
    EXPECT_NE(dialog_text().find(without_spaces("in your list; it is selected")), std::string::npos) << dialog_text();
    // Rects stay in the map after their item is gone, so the entry is erased first; it would come
    // back only if the button were drawn again.
    panel::g_item_rects.erase("join/add");
    frames(2);
    EXPECT_EQ(panel::g_item_rects.count("join/add"), 0u) << "a listed server is not offered again";
    EXPECT_FALSE(g_starting_game);
    press(ImGuiKey_Enter);
    EXPECT_TRUE(g_starting_game);
    EXPECT_EQ(g_servers.size(), 2u);
}

// The text before the @ makes the link refused, and the message must not repeat it. Enter then
// only closes the dialog.
TEST_F(JoinDialog, ARefusedLinkSaysWhy) {
    arrive("carvell://join/user:secret@127.0.0.1");
    EXPECT_NE(dialog_text().find(without_spaces("This link cannot be used: it carries a login")), std::string::npos)
        << dialog_text();
    EXPECT_EQ(dialog_text().find("secret"), std::string::npos);
    press(ImGuiKey_Enter);
    EXPECT_EQ(dialog_text(), "");
    EXPECT_TRUE(g_servers.empty());
}

TEST_F(JoinDialog, ALinkClosesTheAddDialog) {
    show_server_list();
    click("add_row");
    // Without this check, the empty text expected later would prove nothing, as the dialog might
    // never have opened.
    ASSERT_NE(drawn_text("Add New Server"), "");
    arrive("carvell://join/127.0.0.2");
    frames(3);
    EXPECT_EQ(drawn_text("Add New Server"), "");
    EXPECT_NE(dialog_text().find("127.0.0.2:17017"), std::string::npos);
}

// The name's & has to become %26, since a bare one would end the name parameter in the query; its
// spaces become %20.
TEST_F(JoinDialog, CopyInviteLinkPutsTheLinkWithoutTheLogin) {
    Server& server = add_record("Harbour & Co", "127.0.0.1", "17020");
    server.account.username = "login-name";
    server.account.password = "secret";
    show_server_list();
    click("row/0", 1);
    ASSERT_TRUE(panel::g_item_rects.count("row_menu/copy_link"));
    click("row_menu/copy_link");
    // ImGui may return null for the clipboard, and a std::string must not be built from null.
    const std::string copied = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
    EXPECT_EQ(copied, "carvell://join/127.0.0.1:17020?name=Harbour%20%26%20Co");
}

}  // namespace
