// The server list as the player shapes it: edit, host names, order, sort, search and filters
// (see ui_harness.hpp for how the window is driven). Each flow leaves a screenshot in the
// build folder's ui-screenshots/ to look at.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/ui_wake.hpp"
#include "carvell/core/utf8.hpp"
#include "test_paths.hpp"
#include "ui_harness.hpp"

namespace {

namespace fs = std::filesystem;

class ListFlows : public ui_harness::UiTest {
protected:
    // The document as the normal save writes it, read back from the file.
    static json saved_servers() {
        const fs::path folder = make_temp_dir("carvell_list_save_");
        if (folder.empty()) return "no temporary folder";
        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        const bool saved = write_config_at_exit(config());
        json servers = ConfigManager(kConfigFileName).get("servers");
        fs::current_path(previous);
        fs::remove_all(folder);
        return saved ? servers : json("not saved");
    }
    static std::vector<std::string> saved_names() {
        std::vector<std::string> names;
        for (const auto& entry : saved_servers()) names.push_back(entry.value("name", "?"));
        return names;
    }
    static std::vector<std::string> record_names() {
        std::vector<std::string> names;
        for (const auto& s : g_servers) names.push_back(s.name);
        return names;
    }
    // The records whose rows were drawn in the next frame, top to bottom.
    static std::vector<int> drawn_rows() {
        panel::g_item_rects.clear();
        frames(1);
        std::vector<std::pair<float, int>> rows;
        for (const auto& [key, rect] : panel::g_item_rects)
            if (key.rfind("row/", 0) == 0) rows.emplace_back(rect.min.y, std::stoi(key.substr(4)));
        std::sort(rows.begin(), rows.end());
        std::vector<int> out;
        for (const auto& row : rows) out.push_back(row.second);
        return out;
    }
    static void with_modifier(ImGuiKey modifier, ImGuiKey key) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(modifier, true);
        press(key);
        io.AddKeyEvent(modifier, false);
        frames(1);
    }
    static bool shown(const char* item) {
        panel::g_item_rects.erase(item);
        frames(1);
        return panel::g_item_rects.count(item) != 0;
    }
    static void shot(const std::string& name) {
        const std::string path = ui_harness::screenshot(name);
        if (!path.empty()) std::printf("screenshot: %s\n", path.c_str());
    }
    static std::string drawn(const char* window) { return ui_harness::drawn_text(window); }
    // Draws frames until the item shows: a worker's outcome comes when the worker is done.
    static bool wait_for(const char* item) {
        for (int i = 0; i < 6000; ++i) {  // a minute at most: generous for a small file
            if (!shown(item)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            frames(2);  // a dialog sizes itself to what it holds in its first frame, drawn after
            return true;
        }
        return false;
    }
    static std::string words(const char* text) { return ui_harness::without_spaces(text); }
};

// F2 opens Edit on the selected row; the new port goes to the record and its entry in place,
// with the login; an address another server has is refused with the reason.
TEST_F(ListFlows, EditAPortWithF2AndFindItInTheFile) {
    add_record("Alpha", "10.0.0.1", "17017");
    add_record("Bravo", "10.0.0.2", "17017");
    add_record("Charlie", "10.0.0.3", "17017");
    g_servers[1].account = {"bob", "secret"};
    const auto id = g_servers[1].id;
    config().set("servers/1/account", {{"username", "bob"}, {"password", "sealed secret"}});
    show_server_list();
    click("row/1");
    press(ImGuiKey_F2);
    ASSERT_TRUE(shown("edit/port")) << "F2 opens Edit";
    click("edit/port");
    replace_text("17020");
    shot("edit_dialog");
    press(ImGuiKey_Enter);
    EXPECT_FALSE(shown("edit/port")) << "Enter closes it";
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[1].port, "17020");
    EXPECT_EQ(g_servers[1].id, id);
    EXPECT_EQ(g_servers[1].account.username, "bob");
    EXPECT_EQ(g_selected_server_index, 1);
    const json saved = saved_servers();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1]["port"], "17020");
    EXPECT_EQ(saved[1]["name"], "Bravo");
    EXPECT_EQ(saved[1]["account"]["username"], "bob");

    // Through the context menu, onto Alpha's address: refused, with the reason.
    click("row/1", 1);
    click("row_menu/edit");
    ASSERT_TRUE(shown("edit/ip"));
    click("edit/ip");
    replace_text("10.0.0.1");
    click("edit/port");
    replace_text("17017");
    EXPECT_NE(drawn("Edit Server").find(words("This server is already in your list")), std::string::npos)
        << drawn("Edit Server");
    press(ImGuiKey_Enter);
    EXPECT_EQ(g_servers[1].ip, "10.0.0.2") << "nothing changed";
    press(ImGuiKey_Escape);
    press(ImGuiKey_Escape);
    EXPECT_FALSE(shown("edit/ip"));
}

TEST_F(ListFlows, AddAHostName) {
    show_server_list();
    click("add_row");
    for (const char* field : {"add/name", "add/port"}) {
        click(field);
        replace_text("");
    }
    click("add/ip");
    replace_text("bad host");
    EXPECT_NE(drawn("Add New Server").find(words("spaces are not allowed")), std::string::npos)
        << drawn("Add New Server");
    click("add/ip");
    replace_text("::1");
    EXPECT_NE(drawn("Add New Server").find(words("IPv6 addresses are not supported yet")), std::string::npos);
    click("add/ip");
    replace_text("play.example.com");
    click("add/name");
    type("Harbour");
    click("add/continue");
    ASSERT_EQ(g_servers.size(), 1u);
    EXPECT_EQ(g_servers[0].ip, "play.example.com");
    EXPECT_EQ(g_servers[0].port, "17017");
    EXPECT_EQ(saved_servers()[0]["ip"], "play.example.com");
}

// Alt+Down and Alt+Up move the selected row; the file keeps the player's order.
TEST_F(ListFlows, MoveARowWithAltDownAndFindTheFilesOrderChanged) {
    add_record("A", "10.0.0.1", "1");
    add_record("B", "10.0.0.2", "1");
    add_record("C", "10.0.0.3", "1");
    show_server_list();
    click("row/0");
    with_modifier(ImGuiMod_Alt, ImGuiKey_DownArrow);
    EXPECT_EQ(record_names(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(g_selected_server_index, 1) << "the selection moves with its row";
    EXPECT_EQ(saved_names(), (std::vector<std::string>{"B", "A", "C"}));
    with_modifier(ImGuiMod_Alt, ImGuiKey_DownArrow);
    with_modifier(ImGuiMod_Alt, ImGuiKey_DownArrow);  // at the end: stays
    EXPECT_EQ(record_names(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(g_selected_server_index, 2);
    with_modifier(ImGuiMod_Alt, ImGuiKey_UpArrow);
    EXPECT_EQ(record_names(), (std::vector<std::string>{"B", "A", "C"}));
    // The context menu does the same: opened by the keyboard's Menu key, then Up and Enter
    // from Move down (under Edit and Move up) onto Move up.
    EXPECT_EQ(ImGui::GetCurrentContext()->NavLayer, ImGuiNavLayer_Main) << "Alt did not take the keys to the menu bar";
    panel::g_item_rects.erase("row_menu/up");
    press(ImGuiKey_Menu);
    ASSERT_TRUE(shown("row_menu/up")) << "the Menu key opens the row's menu";
    click("row_menu/up");
    EXPECT_EQ(record_names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(saved_names(), (std::vector<std::string>{"A", "B", "C"}));
}

// A header click sorts the view by players (the busiest first), a second click reverses it;
// the file keeps the player's order and the add row stays last.
TEST_F(ListFlows, SortByPlayers) {
    const char* counts[] = {"5", "12", "?", "0"};
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) {
        Server& s = add_record(names[i], "10.0.1." + std::to_string(i + 1), "17017");
        s.players = counts[i];
        s.max_players = "20";
        s.status = counts[i][0] == '?' ? Status::Offline : Status::Online;
    }
    show_server_list();
    click("header/4");
    EXPECT_EQ(drawn_rows(), (std::vector<int>{1, 0, 3, 2})) << "12, 5, 0, then ?";
    // The table's settings, which imgui.ini keeps, hold the sort: descending on the players.
    const std::string ini = ImGui::SaveIniSettingsToMemory();
    EXPECT_NE(ini.find("Sort=0^"), std::string::npos) << ini;  // '^' is Dear ImGui's mark for descending
    EXPECT_GT(panel::g_item_rects["add_row"].min.y, panel::g_item_rects["row/2"].min.y);
    click("header/4");
    EXPECT_EQ(drawn_rows(), (std::vector<int>{3, 0, 1, 2})) << "0, 5, 12, then ?";
    EXPECT_EQ(saved_names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(record_names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    // The context menu sorts too, and gives the player's order back.
    click("row/0", 1);
    hover("row_menu/sort");
    click("row_menu/sort/1d");
    EXPECT_EQ(drawn_rows(), (std::vector<int>{3, 2, 1, 0})) << "by name, descending";
    click("row/0", 1);
    hover("row_menu/sort");
    click("row_menu/sort/none");
    EXPECT_EQ(drawn_rows(), (std::vector<int>{0, 1, 2, 3}));
}

// Ctrl+F and a word: only matching rows, the count of the others; the selection stays and
// PLAY still names it; Escape empties the search.
TEST_F(ListFlows, FilterByAWord) {
    const char* names[] = {"Alpha North", "Bravo", "ALPHA south", "\xce\x91\xce\xbb\xcf\x86\xce\xb1"};  // Αλφα
    const char* players[] = {"3", "7", "20", "0"};
    for (int i = 0; i < 4; ++i) {
        Server& s = add_record(names[i], "10.0.2." + std::to_string(i + 1), "17017");
        s.players = players[i];
        s.max_players = "20";
        s.status = Status::Online;
        s.latency_ms = 10 * (i + 1);
        s.version = "3";
    }
    g_servers[1].desc = "Friendly alpha testers";
    show_server_list();
    click("row/3");
    with_modifier(ImGuiMod_Ctrl, ImGuiKey_F);
    type("alpha");
    EXPECT_EQ(drawn_rows(), (std::vector<int>{0, 1, 2})) << "names in any case and the description";
    EXPECT_NE(drawn("Server List").find(words("1 server hidden by the search and filters")), std::string::npos)
        << drawn("Server List");
    EXPECT_EQ(g_selected_server_index, 3) << "the selection survives its row being hidden";
    EXPECT_NE(drawn("Footer").find("Server:"), std::string::npos) << "PLAY still names it";
    click("filter/full");
    EXPECT_EQ(drawn_rows(), (std::vector<int>{0, 1}));
    click("header/4");
    EXPECT_EQ(drawn_rows(), (std::vector<int>{1, 0}));
    shot("sorted_and_filtered");
    click("filter/full");
    click("search");
    press(ImGuiKey_Escape);
    EXPECT_EQ(drawn_rows(), (std::vector<int>{2, 1, 0, 3})) << "all of them, still sorted";
    // A search in another script.
    click("search");
    type("\xce\xb1\xce\xbb");  // αλ
    EXPECT_EQ(drawn_rows(), (std::vector<int>{3}));
    press(ImGuiKey_Escape);
}

// Ctrl+V with three lines: the preview names two new servers and one already listed, and
// nothing changes until Enter imports the two.
TEST_F(ListFlows, PasteThreeLinesAndImportTwo) {
    add_record("Home", "10.0.3.1", "17017");
    show_server_list();
    click("row/0");
    ImGui::SetClipboardText("10.0.3.2:17018 Second\nplay.example.com Harbour\n10.0.3.1 Home again\n");
    with_modifier(ImGuiMod_Ctrl, ImGuiKey_V);
    ASSERT_TRUE(shown("import/import")) << "the preview is shown";
    EXPECT_NE(drawn("Import Servers").find(words("2 new, 1 already listed (skipped), 0 invalid (skipped)")),
              std::string::npos)
        << drawn("Import Servers");
    EXPECT_NE(drawn("Import Servers").find(words("(already in your list)")), std::string::npos);
    EXPECT_EQ(g_servers.size(), 1u) << "nothing changes before Import";
    EXPECT_EQ(saved_servers().size(), 1u);
    shot("import_preview");
    press(ImGuiKey_Enter);
    EXPECT_FALSE(shown("import/import"));
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[1].name, "Second");
    EXPECT_EQ(g_servers[1].port, "17018");
    EXPECT_EQ(g_servers[2].ip, "play.example.com");
    EXPECT_EQ(saved_names(), (std::vector<std::string>{"Home", "Second", "Harbour"}));

    // Escape leaves a preview without importing; an oversized text says why.
    ImGui::SetClipboardText(std::string(2000000, 'x').c_str());
    with_modifier(ImGuiMod_Ctrl, ImGuiKey_V);
    EXPECT_NE(drawn("Import Servers").find(words("The text is 1 MB or more")), std::string::npos);
    press(ImGuiKey_Escape);
    EXPECT_FALSE(shown("import/import"));
    EXPECT_EQ(g_servers.size(), 3u);
}

// Without a system file dialog (CARVELL_FILE_DIALOG=field forces that), "Export list..."
// asks for a path in the window and writes the document there; "Import list..." reads it
// back into the same preview, and only Enter adds the new server. Failures say why.
TEST_F(ListFlows, ExportToAFileThroughThePathFieldAndImportItBack) {
#ifdef _WIN32
    _putenv_s("CARVELL_FILE_DIALOG", "field");
#else
    setenv("CARVELL_FILE_DIALOG", "field", 1);
#endif
    const fs::path folder = make_temp_dir("carvell_list_export_");
    ASSERT_FALSE(folder.empty());
    const std::string file = utf8::from_path(folder / utf8::to_path("exported list \xc3\xa5.json"));
    add_record("Home", "10.0.4.1", "17017");
    add_record("Harbour", "play.example.com", "2000");
    g_servers[0].account = {"ann", "secret"};
    config().set("servers/0/account", {{"username", "ann"}, {"password", "sealed secret"}});
    show_server_list();
    // The menu bar's Servers menu.
    ui_wake::take();
    click("menu/servers");
    click("menu/export");
    ASSERT_TRUE(wait_for("list_file/path")) << "no system dialog: the window asks for the path";
    EXPECT_NE(ui_wake::take().reasons & ui_wake::kRequest, 0u) << "the worker woke the window";
    click("list_file/path");
    replace_text(file.c_str());
    shot("export_path_field");
    press(ImGuiKey_Enter);
    ASSERT_TRUE(wait_for("list_file/message"));
    EXPECT_NE(drawn("Server list file").find(words("Exported 2 servers to")), std::string::npos)
        << drawn("Server list file");
    press(ImGuiKey_Enter);
    EXPECT_FALSE(shown("list_file/message")) << "Enter closes the message";
    std::string written;
    {
        std::ifstream in(utf8::to_path(file), std::ios::binary);  // closed before the import opens it
        written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(written.find("secret"), std::string::npos) << "never a login";
    EXPECT_EQ(written.find("ann"), std::string::npos);
    EXPECT_EQ(json::parse(written, nullptr, false).value("servers", json()).size(), 2u) << written;

    // Harbour goes; importing the file brings it back, and Home is listed already.
    click("row/1");
    press(ImGuiKey_Delete);
    ASSERT_EQ(g_servers.size(), 1u);
    // The row's context menu, opened with the keyboard's Menu key.
    click("row/0");
    press(ImGuiKey_Menu);
    ASSERT_TRUE(shown("row_menu/import"));
    click("row_menu/import");
    ASSERT_TRUE(wait_for("list_file/path"));
    click("list_file/path");
    replace_text(file.c_str());
    press(ImGuiKey_Enter);
    ASSERT_TRUE(wait_for("import/import")) << "the file's preview";
    EXPECT_NE(drawn("Import Servers").find(words("1 new, 1 already listed (skipped), 0 invalid (skipped)")),
              std::string::npos)
        << drawn("Import Servers");
    EXPECT_EQ(g_servers.size(), 1u) << "nothing added before Import";
    shot("import_file_preview");
    press(ImGuiKey_Enter);
    EXPECT_FALSE(shown("import/import"));
    EXPECT_EQ(saved_names(), (std::vector<std::string>{"Home", "Harbour"}));
    EXPECT_EQ(saved_servers()[1]["ip"], "play.example.com");

    // What cannot be done is said in words, and changes nothing.
    struct Case {
        const char* item;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"row_menu/import", utf8::from_path(folder / "missing.json"), "does not exist"},
        {"row_menu/export", utf8::from_path(folder / "no folder" / "list.json"), "The list could not be saved to"},
    };
    for (const auto& c : cases) {
        click("row/0", 1);
        click(c.item);
        ASSERT_TRUE(wait_for("list_file/path")) << c.item;
        click("list_file/path");
        replace_text(c.path.c_str());
        press(ImGuiKey_Enter);
        ASSERT_TRUE(wait_for("list_file/message")) << c.item;
        EXPECT_NE(drawn("Server list file").find(words(c.says)), std::string::npos) << drawn("Server list file");
        if (c.item == std::string("row_menu/export")) shot("export_failed");
        press(ImGuiKey_Escape);
        EXPECT_FALSE(shown("list_file/message"));
    }
    EXPECT_EQ(g_servers.size(), 2u);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
