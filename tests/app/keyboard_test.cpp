// Keys that take the navigation between the window's parts and never leave it nowhere,
// and the frames and popups they land in (see ui_harness.hpp for how keys are driven).
#include <imgui_internal.h>

#include <string>

#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/launch.hpp"
#include "carvell/core/state.hpp"
#include "ui_harness.hpp"

namespace {

using ui_harness::drawn_text;

class Keyboard : public ui_harness::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ImGui::FocusWindow(nullptr);  // whatever an earlier test left holding the navigation
        frames(1);
    }
    void TearDown() override {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        io.AddKeyEvent(ImGuiMod_Shift, false);
        g_starting_game = false;
        g_progress = 0;
        clear_launch_problem();
        frames(2);
    }
    static void shift_tab() {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Shift, true);
        press(ImGuiKey_Tab);
        io.AddKeyEvent(ImGuiMod_Shift, false);
        frames(1);
    }
    // The top window that holds the navigation (a table's own window counts as its view's).
    static std::string nav_root() {
        const ImGuiWindow* window = GImGui->NavWindow;
        return window ? window->RootWindow->Name : "";
    }
    static bool nav_on_menu() { return nav_root() == "##MainMenuBar" && GImGui->NavLayer == ImGuiNavLayer_Menu; }
    static void add_records(int count) {
        for (int i = 0; i < count; ++i) add_record("S" + std::to_string(i), "10.0.0.1", std::to_string(1000 + i));
    }
    // Whether the row lies in the table's scrolled area, below its header.
    static ::testing::AssertionResult row_shown(int row) {
        panel::g_item_rects.clear();
        frames(1);
        const std::string key = "row/" + std::to_string(row);
        if (!panel::g_item_rects.count(key)) return ::testing::AssertionFailure() << key << " was not drawn";
        const panel::ItemRect rect = panel::g_item_rects[key];
        const ImGuiWindow* list = ImGui::FindWindowByName(panel::kServerListWindow);
        if (!list || list->DC.ChildWindows.Size == 0) return ::testing::AssertionFailure() << "no table";
        const ImRect area = list->DC.ChildWindows[0]->InnerClipRect;
        const float header = rect.max.y - rect.min.y;
        if (rect.min.y >= area.Min.y + header && rect.max.y <= area.Max.y) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << key << " at " << rect.min.y << ".." << rect.max.y << ", the rows shown are "
                                             << area.Min.y + header << ".." << area.Max.y;
    }
};

// Escape leaves the table for its frame in Dear ImGui; here it brings the navigation back
// to the rows, where the arrows still move the selection.
TEST_F(Keyboard, EscapeInTheListReturnsToTheRows) {
    add_records(3);
    g_selected_server_index = 1;
    show_server_list();
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 2);
    press(ImGuiKey_Escape);
    EXPECT_EQ(nav_root(), panel::kServerListWindow);
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(g_selected_server_index, 1) << "Up after Escape";
    press(ImGuiKey_Escape);
    press(ImGuiKey_Escape);
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 2) << "Down after two Escapes";
}

// Tab goes from the list to the footer, the menu bar and back; Shift+Tab the other way.
TEST_F(Keyboard, TabCyclesListFooterAndMenu) {
    add_records(3);
    g_selected_server_index = 0;
    show_server_list();
    press(ImGuiKey_Tab);
    EXPECT_EQ(nav_root(), panel::kFooterWindow);
    press(ImGuiKey_Tab);
    EXPECT_TRUE(nav_on_menu()) << nav_root();
    press(ImGuiKey_Tab);
    EXPECT_EQ(nav_root(), panel::kServerListWindow);
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 1) << "back on the rows";

    shift_tab();
    EXPECT_TRUE(nav_on_menu()) << nav_root();
    shift_tab();
    EXPECT_EQ(nav_root(), panel::kFooterWindow);
    shift_tab();
    EXPECT_EQ(nav_root(), panel::kServerListWindow);
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(g_selected_server_index, 2);
}

// In the settings Tab reaches the view's fields too, and the arrows move between them.
TEST_F(Keyboard, TabReachesTheSettings) {
    add_records(2);
    click("footer/settings");
    ASSERT_EQ(nav_root(), panel::kSettingsWindow) << "a view that opens takes the navigation";
    press(ImGuiKey_Tab);
    EXPECT_EQ(nav_root(), panel::kFooterWindow);
    press(ImGuiKey_Tab);
    EXPECT_TRUE(nav_on_menu()) << nav_root();
    press(ImGuiKey_Tab);
    EXPECT_EQ(nav_root(), panel::kSettingsWindow);
    EXPECT_NE(GImGui->NavId, 0u) << "on a field";
    shift_tab();
    EXPECT_TRUE(nav_on_menu()) << nav_root();
}

// The main view takes no navigation: Tab goes between the footer and the menu bar.
TEST_F(Keyboard, TabInTheMainViewSkipsThePanel) {
    ASSERT_TRUE(g_render_main);
    press(ImGuiKey_Tab);
    EXPECT_EQ(nav_root(), panel::kFooterWindow);
    press(ImGuiKey_Tab);
    EXPECT_TRUE(nav_on_menu()) << nav_root();
    press(ImGuiKey_Tab);
    EXPECT_EQ(nav_root(), panel::kFooterWindow);
}

// The navigation stays on the main button as it turns from PLAY into CANCEL (or STOP) and
// back: Enter presses whichever is shown.
TEST_F(Keyboard, FocusFollowsTheMainButton) {
    add_records(1);
    g_selected_server_index = 0;
    game_path.clear();  // PLAY fails at once: no game folder
    press(ImGuiKey_Tab);
    ASSERT_EQ(nav_root(), panel::kFooterWindow);
    press(ImGuiKey_Enter);  // PLAY
    ASSERT_TRUE(g_starting_game);
    ASSERT_TRUE(launch_problem().has_value()) << "the test needs PLAY to fail";
    EXPECT_NE(drawn_text("footer").find("CANCEL"), std::string::npos);
    press(ImGuiKey_Enter);  // CANCEL
    EXPECT_FALSE(g_starting_game) << "Enter reached CANCEL";
    EXPECT_NE(drawn_text("footer").find("PLAY"), std::string::npos);
    press(ImGuiKey_Enter);  // PLAY again
    EXPECT_TRUE(g_starting_game) << "Enter reached PLAY";

    // The launch ending by itself (the footer reads this state) gives PLAY the navigation too.
    g_starting_game = false;
    clear_launch_problem();
    frames(2);
    g_starting_game = true;  // and starting by itself shows CANCEL, which takes it
    frames(2);
    press(ImGuiKey_Enter);
    EXPECT_FALSE(g_starting_game) << "Enter reached CANCEL";
}

// Ctrl+Tab lists the views in words, without an unnamed entry for the menu bar.
TEST_F(Keyboard, CtrlTabNamesTheViews) {
    const auto listed = [] {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Ctrl, true);
        io.AddKeyEvent(ImGuiKey_Tab, true);
        frames(20);  // the list shows after a short hold
        const std::string text = drawn_text("###NavWindowingList");
        io.AddKeyEvent(ImGuiKey_Tab, false);
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        frames(2);
        return text;
    };
    std::string text = listed();
    EXPECT_NE(text.find("Footer"), std::string::npos) << text;
    EXPECT_EQ(text.find("Mainmenubar"), std::string::npos) << text;
    click("footer/list");
    text = listed();
    EXPECT_NE(text.find("Servers"), std::string::npos) << text;
    EXPECT_EQ(text.find("ServerList"), std::string::npos) << text;
    EXPECT_NE(text.find("Footer"), std::string::npos) << text;
    EXPECT_EQ(text.find("Mainmenubar"), std::string::npos) << text;
    click("footer/settings");
    text = listed();
    EXPECT_NE(text.find("Settings"), std::string::npos) << text;
}

// With a thousand servers the list opens scrolled to the selected row, whether the mouse
// or the keyboard opened it.
TEST_F(Keyboard, ListOpensOnTheSelectedRow) {
    add_records(1000);
    g_selected_server_index = 979;
    show_server_list();
    EXPECT_TRUE(row_shown(979));
    click("footer/list");
    ASSERT_TRUE(g_render_main);

    g_selected_server_index = 20;
    ImGui::FocusWindow(nullptr);  // the main view's keys: Enter goes to PLAY
    frames(1);
    press(ImGuiKey_Enter);
    ASSERT_EQ(nav_root(), panel::kFooterWindow);
    press(ImGuiKey_RightArrow);
    press(ImGuiKey_RightArrow);
    press(ImGuiKey_Enter);
    ASSERT_TRUE(g_render_server_list);
    EXPECT_TRUE(row_shown(20));
}

// Tooltips and dialogs are solid; the dimming behind a dialog is not.
TEST_F(Keyboard, PopupsAreOpaque) {
    add_records(1);
    show_server_list();
    hover("status/0");
    const auto first_alpha = [](const std::string& prefix) {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            if (ui_harness::window_has_prefix(list->_OwnerName, prefix) && !list->VtxBuffer.empty())
                return static_cast<int>((list->VtxBuffer[0].col >> IM_COL32_A_SHIFT) & 0xFF);
        }
        return -1;
    };
    EXPECT_EQ(first_alpha("##Tooltip"), 255) << "the tooltip's background";

    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    click("add_row");
    frames(10);  // the dimming fades in
    EXPECT_EQ(first_alpha("Add New Server"), 255) << "the dialog's background";
    const ImU32 dim = ImGui::GetColorU32(ImGuiCol_ModalWindowDimBg);
    bool dimmed = false;
    for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
        for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer) dimmed = dimmed || v.col == dim;
    EXPECT_TRUE(dimmed) << "the views behind the dialog are dimmed";
    EXPECT_LT((dim >> IM_COL32_A_SHIFT) & 0xFF, 255u);
    press(ImGuiKey_Escape);
}

// The main view, the settings and the server list sit in one frame: switching never moves it.
TEST_F(Keyboard, EveryViewHasOneFrame) {
    const auto frame_of = [](const char* name) {
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window ? ImRect(window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y) : ImRect();
    };
    ASSERT_TRUE(g_render_main);
    const ImRect main = frame_of(panel::kInfoWindow);
    ASSERT_GT(main.GetWidth(), 0);
    click("footer/settings");
    const ImRect settings = frame_of(panel::kSettingsWindow);
    click("footer/list");
    const ImRect list = frame_of(panel::kServerListWindow);
    for (const ImRect& other : {settings, list}) {
        EXPECT_EQ(other.Min.x, main.Min.x);
        EXPECT_EQ(other.Min.y, main.Min.y);
        EXPECT_EQ(other.Max.x, main.Max.x);
        EXPECT_EQ(other.Max.y, main.Max.y);
    }
}

}  // namespace
