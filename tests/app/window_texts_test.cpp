// What the window says: names as typed, why a server is red, why PLAY failed, and long
// server texts that fit their places and never break a frame.
#include <GL/gl.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <imgui_internal.h>

#include "carvell/app/icon_textures.hpp"
#include "carvell/core/icon_worker.hpp"
#include "carvell/core/launch.hpp"
#include "ui_harness.hpp"
#include "carvell/core/platform/process.hpp"
#include "carvell/core/steam_launcher.hpp"
#include "test_paths.hpp"
#include "kivlist.h"

namespace {

namespace fs = std::filesystem;
using ui_harness::drawn_text;
using ui_harness::without_spaces;

// U+2026 as its three UTF-8 bytes. Tests that look for cut text compare these bytes, so the length
// to strip from the end is 3, not 1.
const std::string kEllipsis = "\xe2\x80\xa6";

// Tests here drive the window through clicks and hovers, then read back what was drawn. The
// expected texts contain no spaces, because drawn_text gives back none.
class WindowTexts : public ui_harness::UiTest {
protected:
    // The launch state is global and outlives a test, so it is reset here even when an assertion
    // ended the test early. The game and Steam paths are not touched: a test that sets them clears
    // them in its own last lines.
    void TearDown() override {
        g_starting_game = false;
        g_progress = 0;
        clear_launch_problem();
        // An empty path means that the test never asked for a folder.
        if (!scratch.empty()) fs::remove_all(scratch);
    }
    // A short scratch folder (its name must fit the footer unshortened).
    fs::path make_scratch() {
        // The fixture holds one folder and removes it in TearDown, so a test should call this
        // once. A second call would replace the path of the first folder, which then stays on
        // disk.
        scratch = make_temp_dir("cv");
        if (scratch.empty()) throw std::runtime_error("no temporary folder");
        return scratch;
    }
    // A server that has replied. The address is the same for each one made here, so a test that
    // needs distinct addresses changes it afterwards.
    static Server& answered(const std::string& name) {
        Server& s = add_record(name, "1.2.3.4", "17017");
        s.status = Status::Online;
        s.netver = "1.0";
        return s;
    }
    // The comparisons are strict, so items that only touch do not count: x from 0 to 10 beside x
    // from 10 to 20 fails on 10 < 10 and is reported as apart.
    static bool rects_overlap(const panel::ItemRect& a, const panel::ItemRect& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
    }
    fs::path scratch;
};

TEST_F(WindowTexts, NamesWithHashesShowAsTypedInEveryView) {
    // Dear ImGui hides whatever follows "##" in a widget label, so a name passed on as a plain
    // label would show only "Clan". Each view below must draw the part after it too.
    answered("Clan ## Two");
    show_server_list();
    EXPECT_NE(drawn_text("Server List").find("Clan##Two"), std::string::npos) << drawn_text("Server List");
    // The footer names the selected server, so the row has to be clicked before its text is
    // checked.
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
    // One clock reading serves both servers, which puts the last update of "Down" five seconds
    // before that of "Up".
    const auto now = std::chrono::steady_clock::now();
    Server& down = add_record("Down", "1.2.3.4", "1");
    down.status = Status::Offline;
    down.reason = "connection refused";
    down.updated = now - std::chrono::seconds(5);
    Server& up = answered("Up");
    up.latency_ms = 42;
    up.updated = now;
    up.news = "Double XP ## this weekend";
    // Left exactly as add_record makes it, to cover the tooltip of a server that has no status,
    // reason or update time yet.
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

    // Dear ImGui takes this position as "no mouse". The event is queued and only acts in a later
    // frame, so frames must run before the tooltip can be gone.
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    frames(2);
    EXPECT_EQ(drawn_text("##Tooltip"), "");
}

TEST_F(WindowTexts, OfflineServerSaysSoInThePanel) {
    Server& s = add_record("Down", "1.2.3.4", "1");
    // With netver "?" and no status set, the panel says that it is fetching. The field stays "?"
    // below, so the last check shows that the offline status wins over it.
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

// PLAY before the keyring has answered: the start waits for the saved password, so the game
// is never started without it; CANCEL ends the wait and nothing starts afterwards. (The
// game folder lacks its files: a start that runs says so in the footer.)
TEST_F(WindowTexts, PlayWaitsForThePasswordBeingReadFromTheKeyring) {
    game_path = make_scratch();
    Server& s = add_record("Keyed", "127.0.0.1", "17017");
    g_selected_server_index = 0;
    // Set by hand in place of a real keyring, so the test decides when the answer arrives.
    s.account.password_loading = true;
    click("footer/main");
    // The flag is already set while the start is only waiting. That is what lets the same button
    // act as CANCEL.
    ASSERT_TRUE(g_starting_game);
    std::string text = drawn_text("footer");
    EXPECT_NE(text.find("Readingthesavedpasswordfromthekeyring"), std::string::npos) << text;
    EXPECT_EQ(text.find("missing"), std::string::npos) << "started before the password was read: " << text;

    s.account.password_loading = false;  // the keyring answered
    // Nothing is clicked here: drawing frames must be enough to notice the answer and go on with
    // the waiting start, which then stops at the missing file.
    frames(2);
    text = drawn_text("footer");
    EXPECT_NE(text.find("wexly_script_loader.asiismissing"), std::string::npos) << text;
    EXPECT_EQ(text.find("Reading"), std::string::npos) << text;
    click("footer/main");  // CANCEL
    ASSERT_FALSE(g_starting_game);

    // The second round cancels before the answer. The password then arrives as before, and the
    // same two frames that let the first start go on must now do nothing.
    s.account.password_loading = true;
    click("footer/main");
    click("footer/main");  // CANCEL while waiting
    EXPECT_FALSE(g_starting_game);
    s.account.password_loading = false;
    frames(2);
    EXPECT_FALSE(g_starting_game);
    EXPECT_EQ(drawn_text("footer").find("missing"), std::string::npos) << "a cancelled wait started the game";
    game_path.clear();
}

// Each attempt reports the first thing that stops it: the script loader, then dinput8.dll, then
// Steam itself. The test removes one obstacle at a time and presses PLAY again, with a CANCEL
// between attempts because a failed start keeps g_starting_game set.
TEST_F(WindowTexts, FailedPlaySaysWhyUntilCancel) {
    game_path = make_scratch();
    click("footer/main");
    ASSERT_TRUE(g_starting_game);
    std::string text = drawn_text("footer");
    EXPECT_NE(text.find("wexly_script_loader.asiismissing"), std::string::npos) << text;
    EXPECT_NE(text.find(scratch.filename().string()), std::string::npos) << text;
    EXPECT_NE(text.find("CANCEL"), std::string::npos) << text;

    // Created while the first failure is still on show, so the next PLAY gets past this check and
    // stops at the second file.
    std::ofstream(scratch / "wexly_script_loader.asi") << "x";
    click("footer/main");  // CANCEL
    EXPECT_FALSE(g_starting_game);
    EXPECT_EQ(drawn_text("footer").find("missing"), std::string::npos);

    click("footer/main");
    EXPECT_NE(drawn_text("footer").find("dinput8.dllismissing"), std::string::npos) << drawn_text("footer");
    click("footer/main");  // CANCEL

    // Both files there, but no Steam client in the Steam folder: the system's words.
    std::ofstream(scratch / "dinput8.dll") << "x";
    // This folder is never created, so running Steam from it fails with a system error, which the
    // launcher keeps in lastRunError().
    steam_path = scratch / "no-steam";
    click("footer/main");
    text = drawn_text("footer");
    ASSERT_TRUE(launcher().lastRunError().has_value());
    // Built from the error code the launcher kept, not from a fixed sentence, because the system's
    // wording differs between platforms and languages.
    const std::string expected =
        without_spaces("Steam could not start: " + platform::system_error_text(*launcher().lastRunError()));
    const std::string words = platform::system_error_text(*launcher().lastRunError());
    // An empty text or a bare number would also match the footer, so the first character must be a
    // letter. The cast is needed because isalpha is undefined for negative char values.
    EXPECT_TRUE(!words.empty() && std::isalpha(static_cast<unsigned char>(words[0]))) << "not the system's words: " << words;
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    click("footer/main");  // CANCEL
    steam_path.clear();
    game_path.clear();
}

TEST_F(WindowTexts, LongNameIsShortenedToItsPlace) {
    // The run of W is far wider than the window, and "end" marks the tail: it can be found only
    // where the name is drawn whole.
    const std::string name = "Clan " + std::string(300, 'W') + " end";
    answered(name).account.username = std::string(200, 'u');
    g_selected_server_index = 0;
    frames(2);
    const std::string content = drawn_text("Content");
    EXPECT_NE(content.find("ClanWWW"), std::string::npos) << content;
    // A W directly before the ellipsis shows that the cut fell inside the run, not at the space
    // after "Clan".
    EXPECT_NE(content.find("W" + kEllipsis), std::string::npos) << content;
    EXPECT_EQ(content.find("end"), std::string::npos);
    // Had no title been recorded, operator[] would add a rectangle of zeros here, and the check of
    // the left edge against 10 would fail.
    const auto& title = panel::g_item_rects["info/title"];
    EXPECT_GE(title.min.x, 10.0f);
    EXPECT_LE(title.max.x, 1280.0f - 5.0f);

    // The footer's lines stop before the buttons.
    const std::string footer = drawn_text("footer");
    EXPECT_NE(footer.find("Server:ClanWWW"), std::string::npos) << footer;
    EXPECT_LT(panel::g_item_rects["footer/server"].max.x, panel::g_item_rects["footer/main"].min.x);
    EXPECT_LT(panel::g_item_rects["footer/username"].max.x, panel::g_item_rects["footer/main"].min.x);

    // The whole name is in the tooltip.
    hover("info/title");
    // The same "end" that must be absent from the panel must be present here.
    EXPECT_NE(drawn_text("##Tooltip").find("end"), std::string::npos);
}

TEST_F(WindowTexts, ServerTextsOfProtocolSizeDrawWithoutAbort) {
    // 204,800 bytes: one line, and lines of 80 characters; also as name, news and version.
    const std::string one_line(KIV_MAX_MESSAGE, 'x');
    // Each line is 79 letters and a newline, so 204,800 bytes make 2,560 lines. The resize trims
    // the last line if the limit is ever not a multiple of 80.
    std::string lines;
    while (lines.size() < KIV_MAX_MESSAGE) lines += std::string(79, 'y') + "\n";
    lines.resize(KIV_MAX_MESSAGE);
    // One pass for each shape: a single line tests width and breaking inside a word, many lines
    // test height.
    for (const std::string* text : std::vector<const std::string*>{&one_line, &lines}) {
        // Starts each pass with an empty list, so the new server is index 0 and "status/0" belongs
        // to it.
        g_servers.clear();
        Server& s = answered(*text);
        s.desc = *text;
        s.news = *text;
        s.version = *text;
        s.players = *text;
        s.reason = *text;
        g_selected_server_index = 0;
        // Reaching the end matters as much as the checks: a failed assertion inside Dear ImGui
        // would abort the whole run.
        frames(3);
        EXPECT_NE(drawn_text("Content").find(text->substr(0, 20)), std::string::npos);
        show_server_list();
        hover("status/0");
        click("footer/list");
        s.status = Status::Offline;
        frames(2);
    }
}

TEST_F(WindowTexts, StatusColumnIsNamedAndServerNameCannotBeHidden) {
    answered("A");
    answered("B").ip = "1.2.3.5";
    show_server_list();
    // Dear ImGui hashes a name only from "###" on, so this finds the window whatever title stands
    // before it.
    ImGuiWindow* window = ImGui::FindWindowByName("###Server List");
    ASSERT_NE(window, nullptr);
    // Table ids are seeded with the id of their window, so the label has to be hashed through that
    // window.
    ImGuiTable* table = ImGui::TableFindByID(window->GetID("##server_list"));
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(ImGui::TableGetColumnName(table, 0), "Status");
    EXPECT_TRUE(table->Columns[1].Flags & ImGuiTableColumnFlags_NoHide);

    // The header menu's choices: every column but "Server name" can be hidden.
    table->Columns[1].IsUserEnabledNextFrame = false;
    // Written straight into the table, where the header menu puts its choice. The change is
    // applied at the next layout, and there a column with NoHide is switched on again.
    table->Columns[2].IsUserEnabledNextFrame = false;
    frames(2);
    EXPECT_TRUE(table->Columns[1].IsEnabled);
    EXPECT_FALSE(table->Columns[2].IsEnabled);
    // Selecting a row must still work while a column is hidden.
    click("row/1");
    EXPECT_EQ(g_selected_server_index, 1);
    // imgui.ini keeps the hidden column.
    const std::string ini = ImGui::SaveIniSettingsToMemory();
    EXPECT_NE(ini.find("Visible=0"), std::string::npos) << ini;
    // Shown again so that later tests don't inherit the hidden column.
    table->Columns[2].IsUserEnabledNextFrame = true;
}

TEST_F(WindowTexts, NothingOverlapsAtTheSmallestWindow) {
    std::ifstream in(CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png", std::ios::binary);
    // The extra parentheses stop this from being read as a function declaration. A file that
    // cannot be opened leaves the vector empty and raises no error here.
    std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each text is much longer than its place, so an item that failed to shorten or clip its text
    // would run into its neighbours.
    Server& s = answered(std::string(100, 'N'));
    s.desc = std::string(2000, 'd');
    s.version = s.players = s.max_players = std::string(100, '9');
    s.account.username = std::string(100, 'u');
    s.image.setIcon(png.data(), png.size());
    g_selected_server_index = 0;
    // The folder is empty, which is what makes PLAY fail further down and brings up the problem
    // lines.
    game_path = make_scratch();
    ImGui::GetIO().DisplaySize = ImVec2(panel::kMinWindowWidth, panel::kMinWindowHeight);
    frames(1);
    // Decoding runs on another thread. The frame before hands over the icon and the frame after
    // uploads it, so without this wait the picture might not be drawn when the items are measured.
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
        EXPECT_GE(rects[a].min.y, 25.0f + ImGui::GetFrameHeight()) << a << " under the title bar";
        EXPECT_LE(rects[a].max.y, panel::kMinWindowHeight - 55.0f) << a;
        for (const char* b : content) {
            // Compares pointers, not text. That works because both loops walk the same array, so
            // an entry meets its own pointer exactly once.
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

// With a repeating texture, linear filtering mixes pixels from the opposite side into an icon's
// border. Clamping to the edge prevents that.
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
    // The texture converts to ImTextureID, which carries the OpenGL texture name here, so the
    // casts only turn it back into a number. The queries below read whichever texture is bound.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(static_cast<ImTextureID>(icons::icon_texture(s.id)))));
    // Zero is not a wrap mode, so a query that fails leaves a value that cannot pass.
    GLint wrap_s = 0, wrap_t = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
    // Given as a number because headers that stop at OpenGL 1.1 don't define the name.
    EXPECT_EQ(wrap_s, 0x812F);  // GL_CLAMP_TO_EDGE
    EXPECT_EQ(wrap_t, 0x812F);
}

}  // namespace

// ---- the window at its smallest size, view by view ----

namespace {

using ui_harness::DrawnGlyph;
using ui_harness::drawn_glyphs;

// Shared edges don't count as overlap, as in the fixture above.
bool overlap(const panel::ItemRect& a, const panel::ItemRect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}
// The limits are inclusive, unlike those of overlap: an item flush with the border is still
// inside.
bool inside(const panel::ItemRect& a, const ImVec2& min, const ImVec2& max) {
    return a.min.x >= min.x && a.min.y >= min.y && a.max.x <= max.x && a.max.y <= max.y;
}
// Matches part of a name, because Dear ImGui adds a parent path and an id to child windows and a
// number to tooltips. Windows from earlier views stay in the list, so only an active one counts.
// Returns null if there is none.
ImGuiWindow* window_named(const std::string& part) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).find(part) != std::string::npos && w->Active) return w;
    return nullptr;
}
// Where the drawn characters lie, as one rectangle.
panel::ItemRect extent(const std::vector<DrawnGlyph>& glyphs) {
    // Starts inside out, so the first character sets all four sides. With no characters it stays
    // inside out, so callers check first that there are some.
    panel::ItemRect r{ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX)};
    for (const DrawnGlyph& g : glyphs) {
        r.min = ImVec2(std::min(r.min.x, g.min.x), std::min(r.min.y, g.min.y));
        r.max = ImVec2(std::max(r.max.x, g.max.x), std::max(r.max.y, g.max.y));
    }
    return r;
}
// Joins the characters in the order they were given. Spaces are not among the drawn characters, so
// searches in the result use text without them.
std::string text_of(const std::vector<DrawnGlyph>& glyphs) {
    std::string out;
    for (const DrawnGlyph& g : glyphs) ui_harness::append_utf8(out, g.codepoint);
    return out;
}

// Runs each test with the window at its minimum size, where items have the least room.
class SmallestWindow : public ui_harness::UiTest {
protected:
    // The base set-up comes first because the display size is set on the context it provides. The
    // frames then lay everything out at the new size.
    void SetUp() override {
        UiTest::SetUp();
        ImGui::GetIO().DisplaySize = ImVec2(panel::kMinWindowWidth, panel::kMinWindowHeight);
        frames(2);
    }
    // The items drawn in the next frames only: the record keeps keys from earlier views.
    static std::map<std::string, panel::ItemRect>& fresh_rects() {
        // The reference returned is to the live global map, not a copy: later frames keep writing
        // to it, and the next call empties it for earlier callers too.
        panel::g_item_rects.clear();
        frames(2);
        return panel::g_item_rects;
    }
    // Checks that the items lie within the area and don't overlap. An ASSERT here ends only this
    // helper, and the calling test goes on.
    static void expect_apart(std::map<std::string, panel::ItemRect>& rects, const std::vector<std::string>& keys,
                             const ImVec2& min, const ImVec2& max) {
        for (const std::string& a : keys) {
            ASSERT_TRUE(rects.count(a)) << a;
            EXPECT_TRUE(inside(rects[a], min, max)) << a << " leaves its area";
            for (const std::string& b : keys)
                if (a < b) {
                    EXPECT_FALSE(overlap(rects[a], rects[b])) << a << " and " << b;
                }
        }
    }
    // The last words of the help text, without spaces. Finding them shows that the text was drawn
    // to its end.
    static const char* help_end() { return "visittheserver'swebsitetoregister."; }
};

TEST_F(SmallestWindow, SettingsPagesFitWithTheirButtonsBelow) {
    add_record(std::string(60, 'W'), "10.20.30.40", "17017");
    click("footer/settings");
    ASSERT_TRUE(g_render_settings);
    click("settings/server/0");
    ASSERT_EQ(g_selected_config_server_index, 0);
    click("settings/left");  // page 0, whichever page an earlier test left open
    ImGuiWindow* window = ImGui::FindWindowByName("###Settings");
    ASSERT_NE(window, nullptr);
    // The inner rectangle leaves out the title bar and scroll bars, so it is the area the items
    // may really use.
    const ImVec2 min = window->InnerRect.Min, max = window->InnerRect.Max;
    EXPECT_LE(max.y, panel::kMinWindowHeight - 55.0f);

    auto& rects = fresh_rects();
    // These stand on both pages, so the list is used again for page 1.
    const std::vector<std::string> top = {"settings/steam", "settings/game", "settings/fullscreen",
                                          "settings/skip_intro", "settings/server_box", "settings/left",
                                          "settings/right"};
    // Page 0: the whole help text is drawn, above the page buttons.
    std::vector<std::string> keys = top;
    for (const char* k : {"settings/title", "settings/account", "settings/password", "settings/description"})
        keys.push_back(k);
    expect_apart(rects, keys, min, max);
    const std::vector<DrawnGlyph> settings = drawn_glyphs("Settings");
    const std::string text = text_of(settings);
    ASSERT_NE(text.find(help_end()), std::string::npos) << "the help text is cut: " << text;
    // y grows downwards, so the smaller value is the top of the higher button.
    const float buttons_top = std::min(rects["settings/left"].min.y, rects["settings/right"].min.y);
    // Looks only at characters from the left button's edge rightwards, with one pixel of slack.
    // That leaves out the server box and the rest of the left side, whose text may reach lower.
    for (const DrawnGlyph& g : settings)
        if (g.min.x >= rects["settings/left"].min.x - 1) {
            EXPECT_LE(g.max.y, buttons_top) << "a letter beside the buttons";
        }
    EXPECT_LE(rects["settings/description"].max.y, buttons_top);
    // It fits without scrolling.
    ImGuiWindow* page = window_named("/##page_");
    ASSERT_NE(page, nullptr);
    // Zero means that the content is no taller than the page. Otherwise the end of the text could
    // be out of sight although its item is in place.
    EXPECT_EQ(page->ScrollMax.y, 0.0f);

    // The server box keeps the port of a long name.
    const std::string label = ui_harness::without_spaces(text);
    // The ellipsis must come directly before the address: the name gives way, and the address and
    // port stay whole.
    EXPECT_NE(label.find(kEllipsis + "(10.20.30.40:17017)"), std::string::npos) << label;
    EXPECT_LE(rects["settings/server_label/0"].max.x, rects["settings/server_box"].max.x);
    hover("settings/server_label/0");
    EXPECT_NE(drawn_text("##Tooltip").find(std::string(60, 'W') + "(10.20.30.40:17017)"), std::string::npos);
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);

    // Page 1.
    click("settings/right");
    // The same map as rects above, now holding page 1 only, so the rectangles of page 0 can't be
    // read after this line.
    auto& page1 = fresh_rects();
    keys = top;
    keys.push_back("settings/laa");
    keys.push_back("settings/hash_warnings");
    expect_apart(page1, keys, min, max);
    click("settings/left");
}

TEST_F(SmallestWindow, ServerListGivesTheNameTheRoom) {
    // "end" here and "tail" in the version mark the parts that must be cut off.
    const std::string long_name = "Clan " + std::string(200, 'N') + " end";
    Server& a = add_record(long_name, "10.20.30.40", "17017");
    a.version = "build " + std::string(80, 'v') + " tail";
    a.players = "12";
    a.max_players = "32";
    add_record("Short", "1.2.3.4", "1");
    show_server_list();
    auto& rects = fresh_rects();

    ImGuiWindow* window = ImGui::FindWindowByName("###Server List");
    ASSERT_NE(window, nullptr);
    ImGuiTable* table = ImGui::TableFindByID(window->GetID("##server_list"));
    ASSERT_NE(table, nullptr);
    // Reads the width from the last layout. Column 1 is the name, 2 the address, 3 the port and 4
    // the players.
    const auto width = [&](int c) { return table->Columns[c].WidthGiven; };
    // Port and players fit their widest text or header, with no more than a pixel to spare.
    const float port = std::max(ImGui::CalcTextSize("Port").x, ImGui::CalcTextSize("17017").x);
    EXPECT_GE(width(3), port);
    EXPECT_LE(width(3), port + 1);
    // A column that sorts keeps room for its sort arrow beside the header.
    const float arrow = ImGui::GetFontSize() * 0.65f + ImGui::GetStyle().FramePadding.x;
    // Takes the wider of header and content. For example, a 49-pixel header with a font size of 13
    // and padding of 4 needs 49 + 8.45 + 4 = 61.45, rounded up to 62.
    const float players = std::max(std::ceil(ImGui::CalcTextSize("Players").x + arrow), ImGui::CalcTextSize("12/32").x);
    EXPECT_GE(width(4), players);
    EXPECT_LE(width(4), players + 1);
    EXPECT_GE(width(2), ImGui::CalcTextSize("10.20.30.40").x);
    // The name must get more than twice the width of each column to its right.
    for (int c = 2; c < 6; ++c) EXPECT_GT(width(1), 2 * width(c)) << "column " << c;

    // Cut cells end in the ellipsis and stay in their column.
    const std::string text = drawn_text("Server List");
    EXPECT_NE(text.find("ClanNNN"), std::string::npos) << text;
    EXPECT_NE(text.find("N" + kEllipsis), std::string::npos) << text;
    EXPECT_NE(text.find("v" + kEllipsis), std::string::npos) << text;
    EXPECT_EQ(text.find("end"), std::string::npos);
    EXPECT_EQ(text.find("tail"), std::string::npos);
    ASSERT_TRUE(rects.count("name/0"));
    // The text must end within the name column, or it would run into the address beside it.
    EXPECT_LE(rects["name/0"].max.x, table->Columns[1].MaxX);
    // Rows and the add row inside the window, apart.
    expect_apart(rects, {"row/0", "row/1", "add_row"}, window->InnerRect.Min, window->InnerRect.Max);

    // The whole name in a tooltip.
    hover("name/0");
    EXPECT_NE(drawn_text("##Tooltip").find("end"), std::string::npos) << drawn_text("##Tooltip");
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    frames(2);
}

TEST_F(SmallestWindow, AddDialogFits) {
    show_server_list();
    click("add_row");
    auto& rects = fresh_rects();
    // The dialog is held to the whole window and not to the list behind it.
    expect_apart(rects, {"add/name", "add/ip", "add/port", "add/continue"}, ImVec2(0, 0),
                 ImVec2(panel::kMinWindowWidth, panel::kMinWindowHeight));
    click("add/ip");  // adding closes the dialog for the tests after this one
    // Only the address is typed. The server count below shows that this is enough to add one.
    replace_text("10.9.8.7");
    click("add/continue");
    EXPECT_EQ(g_servers.size(), 1u);
}

TEST_F(SmallestWindow, StatusTooltipLeavesTheRowInView) {
    // Thirty rows overfill the list, so one can be tested near the bottom, where a tooltip has
    // little room below. Ten lines of news make that tooltip tall.
    for (int i = 0; i < 30; ++i) {
        Server& s = add_record("Row " + std::to_string(i), "1.2.3." + std::to_string(i), "17017");
        for (int line = 0; line < 10; ++line) s.news += "News line " + std::to_string(line) + "\n";
    }
    show_server_list();
    auto& rects = fresh_rects();
    // The first row, and the lowest whole row in view.
    int lowest = 0;
    ImGuiWindow* window = ImGui::FindWindowByName("###Server List");
    ASSERT_NE(window, nullptr);
    // The rows are taken in rising order, so the last match is the lowest. A row counts only if it
    // ends more than 30 pixels above the list's lower edge.
    for (int i = 0; i < 30; ++i)
        if (rects.count("row/" + std::to_string(i)) && rects["row/" + std::to_string(i)].max.y < window->InnerRect.Max.y - 30)
            lowest = i;
    // Makes sure that the second case is well down the list and not just another row near the top.
    ASSERT_GT(lowest, 10);
    for (int i : {0, lowest}) {
        const std::string row = "row/" + std::to_string(i);
        // Copied, because hovering draws more frames and those write to the map again.
        const panel::ItemRect row_rect = rects[row];
        hover("status/" + std::to_string(i));
        ImGuiWindow* tip = window_named("##Tooltip_");
        ASSERT_NE(tip, nullptr) << i;
        const panel::ItemRect tip_rect{tip->Pos, ImVec2(tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y)};
        EXPECT_FALSE(overlap(tip_rect, row_rect)) << "the tooltip covers row " << i << ": tooltip " << tip_rect.min.y
                                                  << " to " << tip_rect.max.y << ", row " << row_rect.min.y << " to "
                                                  << row_rect.max.y;
        // Keeping clear of the row must not push the tooltip out of the window.
        EXPECT_GE(tip_rect.min.y, 0.0f);
        EXPECT_LE(tip_rect.max.y, static_cast<float>(panel::kMinWindowHeight));
    }
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    frames(2);
}

TEST_F(SmallestWindow, AddRowLabelStaysOnTopOfTheHoveredRow) {
    add_record("A", "1.2.3.4", "1");
    show_server_list();
    hover("add_row");
    const panel::ItemRect row = panel::g_item_rects["add_row"];
    // Gives the colour in the packed form that vertices carry, so the two can be compared
    // directly.
    const ImU32 hovered = ImGui::GetColorU32(ImGuiCol_HeaderHovered);
    // The hover fill's place in the drawing order, over the add row.
    long fill_at = -1;
    long order = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    // Later indices are painted over earlier ones, so a running count over all lists gives the
    // painting order. Index 30 of a second list, after a first of 600, is 630. The last
    // hover-coloured index on the row is kept, since the label must come after the whole fill.
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (int k = 0; k < list->IdxBuffer.Size; ++k) {
            const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[k]];
            if (v.col == hovered && v.pos.y >= row.min.y - 1 && v.pos.y <= row.max.y + 1) fill_at = order + k;
        }
        order += list->IdxBuffer.Size;
    }
    ASSERT_NE(fill_at, -1) << "the add row is not drawn hovered";
    std::vector<DrawnGlyph> label;
    // Picks out the row's characters by height alone, with a pixel of slack, as the glyphs don't
    // say which item they belong to.
    for (const DrawnGlyph& g : drawn_glyphs("Server List"))
        if (g.min.y >= row.min.y - 1 && g.max.y <= row.max.y + 1) label.push_back(g);
    ASSERT_EQ(ui_harness::without_spaces(text_of(label)), "Addnewserver");
    for (const DrawnGlyph& g : label) {
        EXPECT_GT(g.order, fill_at) << "the label lies under the hover colour";
        EXPECT_EQ(g.colour, ImGui::GetColorU32(ImGuiCol_Text));
    }
    // Centred on the row.
    const panel::ItemRect where = extent(label);
    // Compares the two centres. For a row from 0 to 800 and a label from 350 to 455 they are 400
    // and 402.5, which is within the 8 pixels allowed.
    EXPECT_NEAR((where.min.x + where.max.x) / 2, (row.min.x + row.max.x) / 2, 8.0f);
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    frames(2);
}

TEST_F(SmallestWindow, DescriptionWrapsShortOfTheScrollBar) {
    Server& s = add_record("Wrapped", "1.2.3.4", "17017");
    s.status = Status::Online;
    s.netver = "1.0";
    // One word without spaces, so the text has to break inside it, and long enough to need a
    // scroll bar.
    s.desc = std::string(3000, 'd');
    g_selected_server_index = 0;
    // Whether the bar is needed depends on the content height measured in an earlier frame, and
    // the bar in turn narrows the text. A few frames let both settle.
    frames(4);
    ImGuiWindow* info = window_named("/##info_");
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->ScrollbarY) << "the test needs a description taller than its box";
    const std::vector<DrawnGlyph> glyphs = drawn_glyphs(info->Name);
    ASSERT_FALSE(glyphs.empty());
    // The right edge of the window less the bar. With a window ending at 600 and a bar of 14,
    // letters must stop at 586.
    const float right = info->Pos.x + info->Size.x - info->ScrollbarSizes.x;
    for (const DrawnGlyph& g : glyphs) ASSERT_LE(g.max.x, right) << "a letter under the scroll bar";
}

TEST_F(SmallestWindow, ClippedTextFitsItsWidthOnCharacterBoundaries) {
    // The plain lookup would return a substitute glyph, which would hide that the character is
    // absent.
    ASSERT_NE(ImGui::GetFont()->FindGlyphNoFallback(0x2026), nullptr) << "the font lacks the ellipsis";
    // ClippedText is called directly here, and measuring text needs the font that is current
    // within a frame. The frame is ended without being rendered.
    ImGui::NewFrame();
    // Between them these hold characters of one, two, three and four bytes, so a cut that counts
    // bytes would land inside one.
    const std::string texts[] = {"Plain ASCII server name", "\xce\xa9mega \xf0\x9f\x8e\xae Club \xed\x95\x9c\xea\xb5\xad",
                                 "caf\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"};
    for (const std::string& text : texts) {
        const float whole = ImGui::CalcTextSize(text.c_str()).x;
        // A width that fits exactly must return the text unchanged, without an ellipsis.
        EXPECT_EQ(ClippedText(text, whole), text);
        for (float width = 0; width < whole; width += 3) {
            const std::string shown = ClippedText(text, width);
            ASSERT_GE(shown.size(), kEllipsis.size());
            ASSERT_EQ(shown.substr(shown.size() - kEllipsis.size()), kEllipsis) << width;
            // The byte of the text that follows the kept part must begin a character. Bytes inside
            // a UTF-8 character have 10 as their top bits: 0xA9 & 0xC0 gives 0x80 and would fail,
            // while 0xC3 & 0xC0 gives 0xC0 and passes.
            const std::string kept = shown.substr(0, shown.size() - kEllipsis.size());
            ASSERT_EQ(text.compare(0, kept.size(), kept), 0) << width;
            // Cut before a character, never inside one.
            ASSERT_NE(static_cast<unsigned char>(text[kept.size()]) & 0xC0, 0x80) << width;
            // When nothing of the text fits, the ellipsis is returned alone even if it is wider
            // than the space, as at width 0, so the limit applies only once some text is kept. The
            // extra pixel allows for rounding in the measurement.
            if (!kept.empty()) {
                EXPECT_LE(ImGui::CalcTextSize(shown.c_str()).x, width + 1) << width;
            }
        }
    }
    ImGui::EndFrame();
}

}  // namespace
