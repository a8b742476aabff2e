// The window's main flows (see ui_harness.hpp for how they are driven).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <imgui_internal.h>

#include "carvell/app/icon_textures.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/icon_worker.hpp"
#include "carvell/core/state.hpp"
#include "test_paths.hpp"
#include "ui_harness.hpp"

namespace {

namespace fs = std::filesystem;

class UiFlows : public ui_harness::UiTest {
protected:
    // Presses a key as GLFW numbers it (the harness maps it as the back end does).
    static void key(ImGuiKey key) { press(key); }
    static std::string nav_window() {
        const ImGuiWindow* window = ImGui::GetCurrentContext()->NavWindow;
        return window ? window->Name : "";
    }
    static bool dialog_open() {
        panel::g_item_rects.erase("add/ip");
        frames(1);
        return panel::g_item_rects.count("add/ip") != 0;
    }
    // Empties the add dialog's fields, which it keeps from one opening to the next (so from
    // earlier tests), and closes it. The list is shown.
    static void clear_add_dialog() {
        click("add_row");
        for (const char* field : {"add/name", "add/ip", "add/port"}) {
            click(field);
            replace_text("");
        }
        // Escape in a field would take back what was typed: the field lets go first.
        click("add/reason");
        key(ImGuiKey_Escape);
        ASSERT_FALSE(dialog_open());
    }
    // Types the address and presses Continue; the record added, if any, is the last.
    static void finish_add(const char* ip) {
        click("add/ip");
        replace_text(ip);
        click("add/continue");
    }
    // Ctrl+Z.
    static void undo_key() {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Ctrl, true);
        press(ImGuiKey_Z);
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        frames(1);
    }
    // B carries a login, in its record and in its entry.
    static void three_records_with_a_login() {
        add_record("A", "1.1.1.1", "1");
        Server& b = add_record("B", "1.1.1.2", "1");
        add_record("C", "1.1.1.3", "1");
        b.account = {"bob", "secret"};
        config().set("servers/1/account", {{"username", "bob"}, {"password", "sealed secret"}});
    }
    // The document as the normal save writes it, read back from the file.
    static json saved_servers() {
        const fs::path folder = make_temp_dir("carvell_ui_save_");
        if (folder.empty()) return "no temporary folder";
        // The store names its file relative to the working folder, as the launcher keeps it.
        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        const bool saved = write_config_at_exit(config());
        json servers = ConfigManager(kConfigFileName).get("servers");
        fs::current_path(previous);
        fs::remove_all(folder);
        return saved ? servers : json("not saved");
    }
};

TEST_F(UiFlows, FooterSwitchesViews) {
    EXPECT_TRUE(g_render_main);
    click("footer/settings");
    EXPECT_TRUE(g_render_settings);
    EXPECT_FALSE(g_render_main);
    click("footer/list");
    EXPECT_TRUE(g_render_server_list);
    EXPECT_FALSE(g_render_settings);
    click("footer/list");
    EXPECT_TRUE(g_render_main);
    EXPECT_FALSE(g_render_server_list);
}

TEST_F(UiFlows, SelectARow) {
    add_record("A", "1.1.1.1", "1");
    add_record("B", "1.1.1.2", "1");
    show_server_list();
    click("row/1");
    EXPECT_EQ(g_selected_server_index, 1);
    EXPECT_EQ(g_selected_config_server_index, -1);
    click("row/0");
    EXPECT_EQ(g_selected_server_index, 0);
}

TEST_F(UiFlows, DeleteThroughTheContextMenu) {
    add_record("A", "1.1.1.1", "1");
    add_record("B", "1.1.1.2", "1");
    add_record("C", "1.1.1.3", "1");
    g_selected_server_index = 2;
    show_server_list();
    click("row/0", 1);
    click("row_menu/delete");
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[0].name, "B");
    EXPECT_EQ(g_selected_server_index, 1);
    EXPECT_EQ(config().get("servers").size(), 2u);
    EXPECT_EQ(find_server_index_by_ip(config(), "1.1.1.1", "1"), -1);
}

// At start the panel shows the selection, which Up and Down change; Tab takes the
// keyboard to PLAY, from where Right and Enter reach the view buttons.
TEST_F(UiFlows, KeysAtStart) {
    add_record("A", "1.1.1.1", "1");
    add_record("B", "1.1.1.2", "1");
    add_record("C", "1.1.1.3", "1");
    ASSERT_TRUE(g_render_main);
    key(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 0);
    key(ImGuiKey_DownArrow);
    key(ImGuiKey_DownArrow);
    key(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 2) << "stays on the last";
    key(ImGuiKey_UpArrow);
    EXPECT_EQ(g_selected_server_index, 1);
    key(ImGuiKey_Tab);
    EXPECT_EQ(nav_window(), panel::kFooterWindow);
    key(ImGuiKey_RightArrow);
    key(ImGuiKey_Enter);
    EXPECT_TRUE(g_render_settings) << "Enter presses the focused button";
    EXPECT_EQ(g_selected_server_index, 1);
}

// Input that arrives between two frames waits for them in order (a slow frame under
// software rendering, a touchscreen's tap): a key pressed and released before the next
// frame still moves the selection once, and a click that comes with the pointer's move
// selects the row under it.
TEST_F(UiFlows, InputBetweenFramesIsKept) {
    add_record("A", "1.1.1.1", "1");
    add_record("B", "1.1.1.2", "1");
    add_record("C", "1.1.1.3", "1");
    ASSERT_TRUE(g_render_main);
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiKey_DownArrow, true);
    io.AddKeyEvent(ImGuiKey_DownArrow, false);
    frames(4);
    EXPECT_EQ(g_selected_server_index, 0) << "a tap between frames";
    for (int tap = 0; tap < 2; ++tap) {
        io.AddKeyEvent(ImGuiKey_DownArrow, true);
        io.AddKeyEvent(ImGuiKey_DownArrow, false);
    }
    frames(6);
    EXPECT_EQ(g_selected_server_index, 2) << "two taps between frames move twice";

    show_server_list();
    ASSERT_TRUE(panel::g_item_rects.count("row/1"));
    const ImVec2 centre = panel::g_item_rects["row/1"].centre();
    io.AddMousePosEvent(centre.x, centre.y);
    io.AddMouseButtonEvent(0, true);
    io.AddMouseButtonEvent(0, false);
    frames(4);
    EXPECT_EQ(g_selected_server_index, 1) << "a click that came with its move";
}

// The list takes the navigation when it opens: arrows move the selection from the
// selected row, Enter on the add row opens the dialog, as clicks do.
TEST_F(UiFlows, ListKeys) {
    add_record("A", "1.1.1.1", "1");
    add_record("B", "1.1.1.2", "1");
    add_record("C", "1.1.1.3", "1");
    g_selected_server_index = 1;
    show_server_list();
    key(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 2);
    key(ImGuiKey_UpArrow);
    key(ImGuiKey_UpArrow);
    EXPECT_EQ(g_selected_server_index, 0);
    EXPECT_EQ(g_selected_config_server_index, -1);
    key(ImGuiKey_DownArrow);
    key(ImGuiKey_DownArrow);
    key(ImGuiKey_DownArrow);  // onto the add row: it opens nothing by itself
    EXPECT_EQ(g_selected_server_index, 2);
    panel::g_item_rects.erase("add/ip");
    frames(1);
    EXPECT_FALSE(panel::g_item_rects.count("add/ip"));
    key(ImGuiKey_Enter);
    frames(1);
    EXPECT_TRUE(panel::g_item_rects.count("add/ip")) << "Enter opened the dialog";
    EXPECT_EQ(g_servers.size(), 3u) << "the Enter that opened it added nothing";
    key(ImGuiKey_Escape);
    EXPECT_EQ(g_servers.size(), 3u);
}

// With nothing selected, the first Down selects the first row.
TEST_F(UiFlows, ListKeysWithoutSelection) {
    add_record("A", "1.1.1.1", "1");
    add_record("B", "1.1.1.2", "1");
    show_server_list();
    EXPECT_EQ(g_selected_server_index, -1) << "opening the list selects nothing";
    key(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 0);
}

// Escape closes the dialog without adding; Enter adds only once Continue could be pressed.
TEST_F(UiFlows, AddDialogTakesEnterAndEscape) {
    add_record("A", "10.1.1.2", "17017");
    show_server_list();
    click("add_row");
    click("add/port");
    replace_text("");
    click("add/ip");
    replace_text("10.1.1.1");
    key(ImGuiKey_Escape);
    EXPECT_EQ(g_servers.size(), 1u);
    panel::g_item_rects.erase("add/ip");
    frames(1);
    EXPECT_FALSE(panel::g_item_rects.count("add/ip")) << "the dialog is closed";
    click("add_row");
    click("add/ip");
    replace_text("10.1.1");
    key(ImGuiKey_Enter);
    EXPECT_EQ(g_servers.size(), 1u) << "not an address yet";
    click("add/ip");
    type(".2");
    key(ImGuiKey_KeypadEnter);
    EXPECT_EQ(g_servers.size(), 1u) << "a duplicate of A";
    click("add/ip");
    replace_text("10.1.1.3");
    key(ImGuiKey_Enter);
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[1].ip, "10.1.1.3");
    EXPECT_EQ(find_server_index_by_ip(config(), "10.1.1.3", "17017"), 1);
    panel::g_item_rects.erase("add/ip");
    frames(1);
    EXPECT_FALSE(panel::g_item_rects.count("add/ip")) << "adding closed the dialog";
}

// Delete removes the selected server as the context menu's Delete does, but not while the
// dialog's fields have the keys.
TEST_F(UiFlows, DeleteKeyDeletesTheSelectedServer) {
    add_record("A", "1.1.1.1", "1");
    add_record("B", "1.1.1.2", "1");
    add_record("C", "1.1.1.3", "1");
    show_server_list();
    key(ImGuiKey_Delete);
    EXPECT_EQ(g_servers.size(), 3u) << "nothing selected";
    click("row/1");
    key(ImGuiKey_Delete);
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[1].name, "C");
    EXPECT_EQ(g_selected_server_index, -1);
    EXPECT_EQ(config().get("servers").size(), 2u);
    EXPECT_EQ(find_server_index_by_ip(config(), "1.1.1.2", "1"), -1);
    click("row/0");
    click("add_row");
    click("add/name");
    key(ImGuiKey_Delete);
    EXPECT_EQ(g_servers.size(), 2u) << "the key belongs to the field";
    key(ImGuiKey_Escape);
    key(ImGuiKey_Delete);
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, "C");
}

// However the dialog opens, what is typed first lands in Name.
TEST_F(UiFlows, AddDialogOpensWithTheCursorInName) {
    show_server_list();
    clear_add_dialog();
    click("add_row");
    ASSERT_TRUE(dialog_open());
    type("abc");
    finish_add("10.2.3.4");
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, "abc") << "opened by a click";

    clear_add_dialog();
    g_selected_server_index = 0;
    click("footer/list");  // closes the list
    click("footer/list");  // and opens it on the selected row
    ASSERT_TRUE(g_render_server_list);
    key(ImGuiKey_DownArrow);  // onto the add row
    key(ImGuiKey_Enter);
    ASSERT_TRUE(dialog_open());
    type("def");
    finish_add("10.2.3.5");
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[1].name, "def") << "opened by Enter";

    clear_add_dialog();
    g_selected_server_index = 1;
    click("footer/list");
    click("footer/list");
    ASSERT_TRUE(g_render_server_list);
    ImGuiIO& io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    key(ImGuiKey_GamepadDpadDown);
    key(ImGuiKey_GamepadFaceDown);  // A
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    ASSERT_TRUE(dialog_open());
    type("ghi");
    finish_add("10.2.3.6");
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[2].name, "ghi") << "opened by the gamepad";
}

// Under the fields the dialog says why Continue cannot be pressed.
TEST_F(UiFlows, AddDialogSaysWhyContinueIsDisabled) {
    add_record("A", "10.3.0.1", "17017");
    show_server_list();
    clear_add_dialog();
    click("add_row");
    const auto shown = [] { return ui_harness::drawn_text("Add New Server"); };
    const std::string duplicate = ui_harness::without_spaces("This server is already in your list");
    const std::string address = ui_harness::without_spaces("Invalid address");
    const std::string port = ui_harness::without_spaces("Port must be a number from 1 to 65535");
    for (const std::string& reason : {duplicate, address, port}) EXPECT_EQ(shown().find(reason), std::string::npos);
    click("add/ip");
    type("10.3.0.1");
    EXPECT_NE(shown().find(duplicate), std::string::npos) << shown();
    click("add/ip");
    replace_text("10177.0.0.1");
    EXPECT_NE(shown().find(address), std::string::npos) << shown();
    EXPECT_EQ(shown().find(duplicate), std::string::npos);
    click("add/ip");
    replace_text("10.3.0.2");
    click("add/port");
    type("299999");
    EXPECT_NE(shown().find(port), std::string::npos) << shown();
    EXPECT_EQ(shown().find(address), std::string::npos);
    const float width = panel::g_item_rects["add/continue"].max.x - panel::g_item_rects["add/continue"].min.x;
    frames(5);
    EXPECT_EQ(panel::g_item_rects["add/continue"].max.x - panel::g_item_rects["add/continue"].min.x, width)
        << "the dialog settles at the reason's width";
    click("add/port");
    replace_text("17018");
    for (const std::string& reason : {duplicate, address, port}) EXPECT_EQ(shown().find(reason), std::string::npos);
    click("add/continue");
    EXPECT_EQ(g_servers.size(), 2u);
}

TEST_F(UiFlows, PortFieldTakesDigitsOnly) {
    show_server_list();
    clear_add_dialog();
    click("add_row");
    click("add/port");
    type("1a.2+3-4*5/e,");
    finish_add("10.4.0.1");
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].port, "12345");
}

// A delete leaves "Deleted <name>. Undo" under the list; Undo puts the server back in its
// place with its login and its entry, and the save writes it.
TEST_F(UiFlows, UndoDelete) {
    three_records_with_a_login();
    const json before = config().get("servers");
    panel::g_item_rects.erase("undo");
    show_server_list();
    EXPECT_FALSE(panel::g_item_rects.count("undo")) << "nothing deleted yet";
    click("row/1");
    key(ImGuiKey_Delete);
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_NE(ui_harness::drawn_text("Server List").find("DeletedB.Undo"), std::string::npos)
        << ui_harness::drawn_text("Server List");
    click("undo");
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[1].name, "B");
    EXPECT_EQ(g_servers[1].account.username, "bob");
    EXPECT_EQ(g_servers[1].account.password, "secret");
    EXPECT_EQ(config().get("servers"), before);
    EXPECT_EQ(saved_servers(), before);
    panel::g_item_rects.erase("undo");
    frames(1);
    EXPECT_FALSE(panel::g_item_rects.count("undo")) << "the line is gone";
    EXPECT_EQ(ui_harness::drawn_text("Server List").find("DeletedB."), std::string::npos);

    // Only the latest delete is kept: the context menu's Delete of A, then of C.
    click("row/0", 1);
    click("row_menu/delete");
    click("row/1", 1);
    click("row_menu/delete");
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_NE(ui_harness::drawn_text("Server List").find("DeletedC.Undo"), std::string::npos);
    click("undo");
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[0].name, "B");
    EXPECT_EQ(g_servers[1].name, "C");
    EXPECT_EQ(find_server_index_by_ip(config(), "1.1.1.1", "1"), -1);
    EXPECT_EQ(find_server_index_by_ip(config(), "1.1.1.3", "1"), 1);
}

TEST_F(UiFlows, CtrlZUndoesDelete) {
    three_records_with_a_login();
    const json before = config().get("servers");
    show_server_list();
    undo_key();
    EXPECT_EQ(g_servers.size(), 3u) << "nothing to undo";
    click("row/1");
    key(ImGuiKey_Delete);
    ASSERT_EQ(g_servers.size(), 2u);
    undo_key();
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[1].name, "B");
    EXPECT_EQ(g_servers[1].account.password, "secret");
    EXPECT_EQ(g_selected_server_index, 1) << "selected again, as before the delete";
    EXPECT_EQ(saved_servers(), before);
    undo_key();
    EXPECT_EQ(g_servers.size(), 3u) << "undone once";
}

TEST_F(UiFlows, AddAServerThroughTheDialog) {
    add_record("A", "10.0.0.1", "17017");
    show_server_list();
    click("add_row");
    for (const char* field : {"add/name", "add/port"}) {  // the dialog keeps what an earlier test typed
        click(field);
        replace_text("");
    }
    click("add/ip");
    replace_text("10.0.0");
    click("add/continue");  // disabled: not an address yet
    EXPECT_EQ(g_servers.size(), 1u);
    click("add/ip");  // the click on Continue took the focus away
    type(".1");
    click("add/continue");  // disabled: duplicate of A with the default port
    EXPECT_EQ(g_servers.size(), 1u);
    click("add/port");
    replace_text("17018");
    click("add/name");
    type("Second");
    click("add/continue");
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[1].name, "Second");
    EXPECT_EQ(g_servers[1].ip, "10.0.0.1");
    EXPECT_EQ(g_servers[1].port, "17018");
    EXPECT_EQ(g_selected_server_index, -1);
    EXPECT_EQ(find_server_index_by_ip(config(), "10.0.0.1", "17018"), 1);
}

// Characters past U+FFFF (GLFW hands them over as typed) reach the record and the file.
TEST_F(UiFlows, TypedEmojiSurvivesIntoTheSavedName) {
    const char* typed = "\xCE\xA9mega \xF0\x9F\x8E\xAE Club";  // "Ωmega 🎮 Club"
    show_server_list();
    click("add_row");
    click("add/name");
    replace_text("");
    ImGuiIO& io = ImGui::GetIO();
    const unsigned keys[] = {0x03A9, 'm', 'e', 'g', 'a', ' ', 0x1F3AE, ' ', 'C', 'l', 'u', 'b'};
    for (unsigned c : keys) io.AddInputCharacter(c);
    frames(2);
    click("add/ip");
    replace_text("10.9.8.7");
    click("add/port");
    replace_text("");
    click("add/continue");
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].name, typed);
    EXPECT_EQ(config().get("servers/0/name"), typed);
}

// A character no font had yet is baked while it is typed, before the server is added.
TEST_F(UiFlows, TypedCharactersAreBakedWhileTyping) {
    show_server_list();
    click("add_row");
    click("add/name");
    replace_text("");
    ASSERT_EQ(panel::g_fonts.regular->FindGlyphNoFallback(0xAC00), nullptr);
    ImGui::GetIO().AddInputCharacter(0xAC00);  // Hangul GA
    frames(2);
    bool rebuilt = false;
    for (int i = 0; i < 100 && !rebuilt; ++i) {
        rebuilt = panel::refresh_fonts(ImGui::GetIO());
        if (!rebuilt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(panel::g_fonts.regular->FindGlyphNoFallback(0xAC00), nullptr);
    EXPECT_TRUE(g_servers.empty());
    click("add/ip");  // closes the dialog for the tests after this one
    replace_text("10.9.8.6");
    click("add/continue");
    EXPECT_EQ(g_servers.size(), 1u);
}

TEST_F(UiFlows, SettingsLoginGoesToTheRecordAndItsEntry) {
    add_record("A", "1.1.1.1", "1");
    click("footer/settings");
    click("settings/server/0");
    EXPECT_EQ(g_selected_config_server_index, 0);
    click("settings/account");
    type("alice");
    EXPECT_EQ(g_servers[0].account.username, "alice");
    EXPECT_EQ(config().get("servers/0/account/username"), "alice");
    click("settings/right");
    click("settings/left");
}

TEST_F(UiFlows, NetworkTextAndIconsNeverBreakTheWindow) {
    add_record("Name ## with %s %n", "1.1.1.1", "1");
    Server& s = g_servers[0];
    s.netver = "1.0";
    s.desc = "Desc ## 100% %s %n \xff\xfe broken \xe2\x82";
    s.image.setIcon("definitely not an image", 23);
    g_selected_server_index = 0;
    frames(3);
    EXPECT_FALSE(icons::icon_texture(s.id).isValid());
    std::ifstream in(CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png", std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.image.setIcon(png.data(), png.size());
    frames(1);  // hands the icon to the decoder thread
    ASSERT_TRUE(icons::icon_worker().waitIdle());
    frames(1);  // uploads its pixels
    EXPECT_TRUE(icons::icon_texture(s.id).isValid());
    // A later icon does not replace the texture made from the first.
    const ImTextureID first = icons::icon_texture(s.id);
    s.image.setIcon("x", 1);
    frames(2);
    EXPECT_EQ(static_cast<ImTextureID>(icons::icon_texture(s.id)), first);
}

TEST_F(UiFlows, TenThousandRecordsDrawOnlyTheVisibleRows) {
    for (int i = 0; i < 10000; ++i) {
        Server s;
        s.name = std::to_string(i);
        s.name.insert(s.name.begin(), 'S');  // not "S" + ...: GCC 12 warns falsely (-Wrestrict)
        g_servers.push_back(std::move(s));
    }
    show_server_list();
    panel::g_item_rects.clear();
    frames(1);
    int rows = 0;
    for (const auto& [key, rect] : panel::g_item_rects) rows += key.rfind("row/", 0) == 0;
    EXPECT_GT(rows, 5);
    EXPECT_LT(rows, 100);
}

}  // namespace
