// What the window says: names as typed, why a server is red, why PLAY failed, and long
// server texts that fit their places and never break a frame.
#include <GL/gl.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <imgui_internal.h>

#include "launch.hpp"
#include "icon_textures.hpp"
#include "icon_worker.hpp"
#include "ui_harness.hpp"
#include "utils/platform.hpp"

namespace {

namespace fs = std::filesystem;
using ui_harness::drawn_text;
using ui_harness::without_spaces;

// The UTF-8 bytes of the single character U+2026, which ends a shortened text; three dots would
// not match it.
const std::string kEllipsis = "\xe2\x80\xa6";

// Adds to the shared harness a cleanup of the launch state and an optional scratch folder. The
// expected strings have no spaces because drawn_text is compared in that form.
class WindowTexts : public ui_harness::UiTest {
protected:
    // A failed PLAY leaves the footer showing its problem and CANCEL. Without this reset the next
    // test would begin in that state.
    void TearDown() override {
        g_starting_game = false;
        g_progress = 0;
        clear_launch_problem();
        if (!scratch.empty()) fs::remove_all(scratch);
    }
    // A short scratch folder (its name must fit the footer unshortened).
    fs::path make_scratch() {
        // The name is "cv" and at most five digits. TearDown removes only the folder stored last,
        // so a test should call this once.
        scratch = fs::temp_directory_path() / ("cv" + std::to_string(std::rand() % 100000));
        fs::create_directories(scratch);
        return scratch;
    }
    // A netver other than "?" matters here: OfflineServerSaysSoInThePanel shows that the panel
    // reports it is still fetching while the value is "?".
    static Server& answered(const std::string& name) {
        Server& s = add_record(name, "1.2.3.4", "17017");
        s.status = Status::Online;
        s.netver = "1.0";
        return s;
    }
    // The comparisons are strict, so rectangles that only share an edge do not overlap: x ranges 0
    // to 10 and 10 to 20 give 10 < 10, which is false.
    static bool rects_overlap(const panel::ItemRect& a, const panel::ItemRect& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
    }
    fs::path scratch;
};

TEST_F(WindowTexts, NamesWithHashesShowAsTypedInEveryView) {
    // ImGui would cut a plain label at "##" and draw only "Clan", so finding the whole name shows
    // that each view draws it as text.
    answered("Clan ## Two");
    show_server_list();
    EXPECT_NE(drawn_text("Server List").find("Clan##Two"), std::string::npos) << drawn_text("Server List");
    click("row/0");
    EXPECT_EQ(g_selected_server_index, 0);
    EXPECT_NE(drawn_text("footer").find("Server:Clan##Two"), std::string::npos) << drawn_text("footer");

    click("footer/settings");
    EXPECT_NE(drawn_text("Settings").find("Clan##Two(1.2.3.4:17017)"), std::string::npos) << drawn_text("Settings");
    click("settings/server/0");
    EXPECT_EQ(g_selected_config_server_index, 0);

    click("footer/settings");  // back to the main view
    ASSERT_TRUE(g_render_main);
    EXPECT_NE(drawn_text("Content").find("Clan##Two"), std::string::npos) << drawn_text("Content");
}

TEST_F(WindowTexts, StatusCellTooltipSaysWhy) {
    const auto now = std::chrono::steady_clock::now();
    Server& down = add_record("Down", "1.2.3.4", "1");
    down.status = Status::Offline;
    down.reason = "connection refused";
    // The tooltip has to say 5 s. That holds while the hover comes within a second of taking now;
    // a longer stall would show a greater age.
    down.updated = now - std::chrono::seconds(5);
    Server& up = answered("Up");
    up.latency_ms = 42;
    up.updated = now;
    up.news = "Double XP ## this weekend";
    Server& fresh = add_record("Fresh", "1.2.3.5", "1");
    (void)fresh;
    show_server_list();

    hover("status/0");
    std::string tip = without_spaces(drawn_text("##Tooltip"));
    EXPECT_NE(tip.find("Offline"), std::string::npos) << tip;
    EXPECT_NE(tip.find("connectionrefused"), std::string::npos) << tip;
    EXPECT_NE(tip.find("updated5sago"), std::string::npos) << tip;

    hover("status/1");
    tip = drawn_text("##Tooltip");
    EXPECT_NE(tip.find("Online"), std::string::npos) << tip;
    EXPECT_NE(tip.find("Latency:42ms"), std::string::npos) << tip;
    EXPECT_NE(tip.find("DoubleXP##thisweekend"), std::string::npos) << tip;

    hover("status/2");
    tip = drawn_text("##Tooltip");
    EXPECT_NE(tip.find("Unknown"), std::string::npos) << tip;
    EXPECT_NE(tip.find("notupdatedyet"), std::string::npos) << tip;

    // ImGui reads this position as no mouse at all, so nothing is hovered and the tooltip window
    // is no longer drawn.
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frames(2);
    EXPECT_EQ(drawn_text("##Tooltip"), "");
}

TEST_F(WindowTexts, OfflineServerSaysSoInThePanel) {
    Server& s = add_record("Down", "1.2.3.4", "1");
    // With netver still "?" and no failure known, the panel says it is fetching. Setting Offline
    // on the same record must replace that line with the reason, not add to it.
    s.netver = "?";
    g_selected_server_index = 0;
    frames(2);
    EXPECT_NE(drawn_text("Content").find("Fetchingserverinformation.."), std::string::npos);

    s.status = Status::Offline;
    s.reason = "no answer within 5 s";
    frames(2);
    const std::string text = drawn_text("Content");
    EXPECT_NE(text.find("Thisserverisoffline"), std::string::npos) << text;
    EXPECT_NE(text.find("noanswerwithin5s"), std::string::npos) << text;
    EXPECT_EQ(text.find("Fetching"), std::string::npos) << text;
}

// The checks are met one at a time: first the script loader, then dinput8.dll, then the start of
// Steam. Each failure keeps g_starting_game true, so the same footer button has to be clicked as
// CANCEL before the next try.
TEST_F(WindowTexts, FailedPlaySaysWhyUntilCancel) {
    game_path = make_scratch();
    click("footer/main");
    ASSERT_TRUE(g_starting_game);
    std::string text = drawn_text("footer");
    EXPECT_NE(text.find("wexly_script_loader.asiismissing"), std::string::npos) << text;
    EXPECT_NE(text.find(scratch.filename().string()), std::string::npos) << text;
    EXPECT_NE(text.find("CANCEL"), std::string::npos) << text;

    // The temporary stream closes at the end of the statement, so the file exists before the next
    // click looks for it.
    std::ofstream(scratch / "wexly_script_loader.asi") << "x";
    click("footer/main");  // CANCEL
    EXPECT_FALSE(g_starting_game);
    EXPECT_EQ(drawn_text("footer").find("missing"), std::string::npos);

    click("footer/main");
    EXPECT_NE(drawn_text("footer").find("dinput8.dllismissing"), std::string::npos) << drawn_text("footer");
    click("footer/main");  // CANCEL

    // Both files there, but no Steam client in the Steam folder: the system's words.
    std::ofstream(scratch / "dinput8.dll") << "x";
    // This folder is never created, so starting Steam from it fails with an error code from the
    // system.
    steam_path = scratch / "no-steam";
    click("footer/main");
    text = drawn_text("footer");
    // Stops the test here if no error was kept, because the lines below dereference the optional.
    ASSERT_TRUE(launcher.lastRunError().has_value());
    const std::string expected =
        without_spaces("Steam could not start: " + platform::system_error_text(*launcher.lastRunError()));
    const std::string words = platform::system_error_text(*launcher.lastRunError());
    // The cast is needed because isalpha is undefined for negative char values, which non-ASCII
    // system messages can contain. A leading letter shows that the text is a message and not a
    // bare number.
    EXPECT_TRUE(!words.empty() && std::isalpha(static_cast<unsigned char>(words[0]))) << "not the system's words: " << words;
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    click("footer/main");  // CANCEL
    // This fixture's TearDown does not touch the two path globals, so the test empties them
    // itself.
    steam_path.clear();
    game_path.clear();
}

TEST_F(WindowTexts, LongNameIsShortenedToItsPlace) {
    // The name is 5 + 300 + 4 = 309 characters long. Its only "end" is at the tail, so the absence
    // of "end" proves that the tail was cut, and "W" followed by the ellipsis shows that the cut
    // fell within the run of W.
    const std::string name = "Clan " + std::string(300, 'W') + " end";
    answered(name).account.username = std::string(200, 'u');
    g_selected_server_index = 0;
    frames(2);
    const std::string content = drawn_text("Content");
    EXPECT_NE(content.find("ClanWWW"), std::string::npos) << content;
    EXPECT_NE(content.find("W" + kEllipsis), std::string::npos) << content;
    EXPECT_EQ(content.find("end"), std::string::npos);
    const auto& title = panel::g_item_rects["info/title"];
    EXPECT_GE(title.min.x, 10.0f);
    EXPECT_LE(title.max.x, 1280.0f - 5.0f);

    // The footer's lines stop before the buttons.
    const std::string footer = drawn_text("footer");
    EXPECT_NE(footer.find("Server:ClanWWW"), std::string::npos) << footer;
    // Compares right edge with left edge: even a 200-character user name or this long server name
    // has to stop short of the main button.
    EXPECT_LT(panel::g_item_rects["footer/server"].max.x, panel::g_item_rects["footer/main"].min.x);
    EXPECT_LT(panel::g_item_rects["footer/username"].max.x, panel::g_item_rects["footer/main"].min.x);

    // The whole name is in the tooltip.
    hover("info/title");
    EXPECT_NE(drawn_text("##Tooltip").find("end"), std::string::npos);
}

TEST_F(WindowTexts, ServerTextsOfProtocolSizeDrawWithoutAbort) {
    // 204,800 bytes: one line, and lines of 80 characters; also as name, news and version.
    const std::string one_line(204800, 'x');
    std::string lines;
    while (lines.size() < 204800) lines += std::string(79, 'y') + "\n";
    // Each line is 79 letters and a newline, 80 bytes, so the loop stops at exactly 2,560 lines or
    // 204,800 bytes. The resize then cuts nothing; it would trim the excess if the line length
    // changed.
    lines.resize(204800);
    for (const std::string* text : std::vector<const std::string*>{&one_line, &lines}) {
        // Leaves one record per pass, so index 0 and the key "status/0" refer to the text under
        // test.
        g_servers.clear();
        Server& s = answered(*text);
        s.desc = *text;
        s.news = *text;
        s.version = *text;
        s.players = *text;
        s.reason = *text;
        g_selected_server_index = 0;
        frames(3);
        // Looks for the first 20 characters only, since the name is shortened and the panel cannot
        // show the whole text.
        EXPECT_NE(drawn_text("Content").find(text->substr(0, 20)), std::string::npos);
        show_server_list();
        hover("status/0");
        // Goes back from the list to the main view, where the frames below draw the huge reason of
        // an offline server. The next pass also starts from there.
        click("footer/list");
        s.status = Status::Offline;
        frames(2);
    }
}

TEST_F(WindowTexts, StatusColumnIsNamedAndServerNameCannotBeHidden) {
    answered("A");
    // answered gives each record the same address, so the second one is changed to keep the two
    // apart.
    answered("B").ip = "1.2.3.5";
    show_server_list();
    ImGuiWindow* window = ImGui::FindWindowByName("Server List");
    ASSERT_NE(window, nullptr);
    // The table has no public handle. Its ID is hashed from the label within the window's ID
    // stack, so the lookup needs the window that holds it.
    ImGuiTable* table = ImGui::TableFindByID(window->GetID("##server_list"));
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(ImGui::TableGetColumnName(table, 0), "Status");
    EXPECT_TRUE(table->Columns[1].Flags & ImGuiTableColumnFlags_NoHide);

    // The header menu's choices: every column but "Server name" can be hidden.
    table->Columns[1].IsUserEnabledNextFrame = false;
    // ImGui applies this request when the table next begins. For column 1 the NoHide flag
    // overrules it, so after the frames only column 2 is off.
    table->Columns[2].IsUserEnabledNextFrame = false;
    frames(2);
    EXPECT_TRUE(table->Columns[1].IsEnabled);
    EXPECT_FALSE(table->Columns[2].IsEnabled);
    click("row/1");
    EXPECT_EQ(g_selected_server_index, 1);
    // imgui.ini keeps the hidden column.
    const std::string ini = ImGui::SaveIniSettingsToMemory();
    EXPECT_NE(ini.find("Visible=0"), std::string::npos) << ini;
    // ImGui keeps column state with the table in its context, so the column is switched back on
    // for whatever draws the list later.
    table->Columns[2].IsUserEnabledNextFrame = true;
}

// Fills each text far beyond its place, loads a real icon and provokes a launch problem, so that
// as many items as possible compete for the least space. Then it compares the recorded rectangles
// pair by pair.
TEST_F(WindowTexts, NothingOverlapsAtTheSmallestWindow) {
    std::ifstream in(CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png", std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Server& s = answered(std::string(100, 'N'));
    s.desc = std::string(2000, 'd');
    s.version = s.players = s.max_players = std::string(100, '9');
    s.account.username = std::string(100, 'u');
    s.image.setIcon(png.data(), png.size());
    g_selected_server_index = 0;
    // The folder is empty, so PLAY fails at the missing script loader without starting anything.
    game_path = make_scratch();
    ImGui::GetIO().DisplaySize = ImVec2(panel::kMinWindowWidth, panel::kMinWindowHeight);
    frames(1);
    ASSERT_TRUE(icons::icon_worker().waitIdle());
    frames(1);
    click("footer/main");  // a failed PLAY fills the footer's right side
    ASSERT_TRUE(launch_problem().has_value());
    frames(2);
    auto& rects = panel::g_item_rects;
    const char* content[] = {"info/title", "info/image", "info/description", "info/version", "info/netver",
                             "info/players"};
    for (const char* a : content) {
        ASSERT_TRUE(rects.count(a)) << a;
        // The content has to stay between the title bar at the top and a 55-pixel strip at the
        // bottom, which keeps it clear of the footer.
        EXPECT_GE(rects[a].min.y, 25.0f + ImGui::GetFrameHeight()) << a << " under the title bar";
        EXPECT_LE(rects[a].max.y, panel::kMinWindowHeight - 55.0f) << a;
        for (const char* b : content) {
            // Comparing pointers is enough to skip an item against itself, because both loops walk
            // the same array.
            if (a == b) continue;
            EXPECT_FALSE(rects_overlap(rects[a], rects[b])) << a << " and " << b;
        }
    }
    const char* footer[] = {"footer/server", "footer/username", "footer/main", "footer/settings", "footer/list",
                            "footer/problem", "footer/problem_where"};
    for (const char* a : footer) {
        ASSERT_TRUE(rects.count(a)) << a;
        EXPECT_LE(rects[a].max.x, static_cast<float>(panel::kMinWindowWidth)) << a;
        for (const char* b : footer) {
            if (a == b) continue;
            EXPECT_FALSE(rects_overlap(rects[a], rects[b])) << a << " and " << b;
        }
    }
    click("footer/main");  // CANCEL
    game_path.clear();
}

TEST_F(WindowTexts, RecordIconsClampAtTheirEdges) {
    std::ifstream in(CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png", std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Server& s = answered("Icon");
    s.image.setIcon(png.data(), png.size());
    g_selected_server_index = 0;
    frames(1);  // hands the icon to the decoder thread
    ASSERT_TRUE(icons::icon_worker().waitIdle());
    frames(1);  // uploads its pixels
    ASSERT_TRUE(icons::icon_texture(s.id).isValid());
    // The handle is a pointer-sized value. It passes through uintptr_t because a pointer cannot be
    // cast directly to the smaller GLuint.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(static_cast<ImTextureID>(icons::icon_texture(s.id)))));
    GLint wrap_s = 0, wrap_t = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
    // OpenGL textures repeat by default, which lets filtering at one edge blend in pixels from the
    // opposite edge. The constant came with OpenGL 1.2, so a gl.h limited to 1.1 does not name it.
    EXPECT_EQ(wrap_s, 0x812F);  // GL_CLAMP_TO_EDGE
    EXPECT_EQ(wrap_t, 0x812F);
}

}  // namespace
