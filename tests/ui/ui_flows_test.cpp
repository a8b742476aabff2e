// The window's main flows through Dear ImGui without a display backend: a hidden GLFW
// window only provides the GL context for textures. Clicks and typing go through
// Dear ImGui's input state.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config.hpp"
#include "config_file.hpp"
#include "icon_worker.hpp"
#include "state.hpp"
#include "ui/item_rects.hpp"
#include "ui/ui.hpp"

namespace {

namespace fs = std::filesystem;

// Stays null when GLFW or the window cannot be created; SetUp then skips each test instead of
// failing it.
GLFWwindow* g_window = nullptr;

// The ImGui context and the window live for the whole suite, while SetUp resets the launcher's
// globals before each test. Tests find their targets through the rectangles that ui() recorded in
// an earlier frame.
class UiFlows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); });
        if (glfwInit()) {
            glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
            g_window = glfwCreateWindow(64, 64, "ui tests", nullptr, nullptr);
            if (g_window) glfwMakeContextCurrent(g_window);
        }
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file name ImGui neither loads nor saves a layout, so one run cannot
        // affect the next.
        io.IniFilename = nullptr;
        // No platform backend fills in the display size and frame time, so they are set once by
        // hand.
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        panel::load_fonts(io);
        unsigned char* pixels;
        int w, h;
        // Called to build the font atlas, which NewFrame needs; the returned pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        panel::g_record_item_rects = true;
    }
    static void TearDownTestSuite() {
        ImGui::DestroyContext();
        {
            // The records can hold textures, so they go while the window and its GL context still
            // exist.
            std::lock_guard lock(g_servers_mutex);
            g_servers.clear();
        }
        if (g_window) glfwDestroyWindow(g_window);
        glfwTerminate();
    }
    void SetUp() override {
        if (!g_window) GTEST_SKIP() << "no display for a GL context";
        g_servers.clear();
        g_selected_server_index = g_selected_config_server_index = -1;
        g_render_main = g_render_settings = g_render_server_list = false;
        config.reset(json::parse(R"({"version":"1.0.0","servers":[]})"));
        frames(2);
    }
    static void frames(int n) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            ui();
            ImGui::Render();
        }
    }
    // The key must have been recorded by an earlier frame. A missing key ends only this helper,
    // not the calling test, because ASSERT_TRUE returns from the function it stands in.
    static void click(const std::string& key, int button = 0) {
        ASSERT_TRUE(panel::g_item_rects.count(key)) << "no item " << key;
        ImGuiIO& io = ImGui::GetIO();
        // Move, press and release each get a frame, since ImGui derives hovering and clicks from
        // changes between frames. The second frame after the release draws the state that the
        // click produced.
        io.MousePos = panel::g_item_rects[key].centre();
        frames(1);
        io.MouseDown[button] = true;
        frames(1);
        io.MouseDown[button] = false;
        frames(2);
    }
    // The characters go to whichever input is active, so a test clicks the field first.
    static void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frames(2);
    }
    // Appends to both the list and the config, so a record and its entry share one index as long
    // as tests add records only through here.
    static void add_record(const std::string& name, const std::string& ip, const std::string& port) {
        Server s;
        s.name = name;
        s.ip = ip;
        s.port = port;
        g_servers.push_back(std::move(s));
        json servers = config.get("servers");
        servers.push_back({{"name", name}, {"ip", ip}, {"port", port}});
        config.set("servers", servers);
    }
    static void show_server_list() {
        click("footer/list");
        ASSERT_TRUE(g_render_server_list);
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
    // C at index 2 is selected. Deleting A at index 0 moves C to index 1, and the selection has to
    // move with it.
    g_selected_server_index = 2;
    show_server_list();
    click("row/0", 1);
    click("row_menu/delete");
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[0].name, "B");
    EXPECT_EQ(g_selected_server_index, 1);
    EXPECT_EQ(config.get("servers").size(), 2u);
    EXPECT_EQ(find_server_index_by_ip(config, "1.1.1.1", "1"), -1);
}

TEST_F(UiFlows, AddAServerThroughTheDialog) {
    add_record("A", "10.0.0.1", "17017");
    show_server_list();
    click("add_row");
    click("add/ip");
    type("10.0.0");
    click("add/continue");  // disabled: not an address yet
    EXPECT_EQ(g_servers.size(), 1u);
    click("add/ip");  // the click on Continue took the focus away
    type(".1");
    click("add/continue");  // disabled: duplicate of A with the default port
    EXPECT_EQ(g_servers.size(), 1u);
    click("add/port");
    type("17018");
    click("add/name");
    type("Second");
    click("add/continue");
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[1].name, "Second");
    EXPECT_EQ(g_servers[1].ip, "10.0.0.1");
    EXPECT_EQ(g_servers[1].port, "17018");
    EXPECT_EQ(g_selected_server_index, -1);
    EXPECT_EQ(find_server_index_by_ip(config, "10.0.0.1", "17018"), 1);
}

TEST_F(UiFlows, SettingsLoginGoesToTheRecordAndItsEntry) {
    add_record("A", "1.1.1.1", "1");
    click("footer/settings");
    click("settings/server/0");
    EXPECT_EQ(g_selected_config_server_index, 0);
    click("settings/account");
    type("alice");
    EXPECT_EQ(g_servers[0].account.username, "alice");
    EXPECT_EQ(config.get("servers/0/account/username"), "alice");
    // No expectation follows: these clicks fail only if a key was not recorded or a frame aborts.
    click("settings/right");
    click("settings/left");
}

TEST_F(UiFlows, NetworkTextAndIconsNeverBreakTheWindow) {
    add_record("Name ## with %s %n", "1.1.1.1", "1");
    Server& s = g_servers[0];
    s.netver = "1.0";
    // ImGui hides label text from "##" on, and %s or %n would read missing arguments if the text
    // were used as a format. The bytes ff fe are not valid UTF-8, and e2 82 is a three-byte
    // sequence cut short.
    s.desc = "Desc ## 100% %s %n \xff\xfe broken \xe2\x82";
    s.image.setIcon("definitely not an image", 23);
    g_selected_server_index = 0;
    frames(3);
    EXPECT_FALSE(s.image.texture.isValid());
    std::ifstream in(CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png", std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.image.setIcon(png.data(), png.size());
    frames(1);  // hands the icon to the decoder thread
    // Decoding runs on another thread; without this wait the next frame could come before the
    // pixels are ready.
    ASSERT_TRUE(icons::icon_worker().waitIdle());
    frames(1);  // uploads its pixels
    EXPECT_TRUE(s.image.texture.isValid());
    // A later icon does not replace the texture made from the first.
    const ImTextureID first = s.image.texture;
    s.image.setIcon("x", 1);
    frames(2);
    EXPECT_EQ(static_cast<ImTextureID>(s.image.texture), first);
}

TEST_F(UiFlows, TenThousandRecordsDrawOnlyTheVisibleRows) {
    for (int i = 0; i < 10000; ++i) {
        Server s;
        s.name = "S" + std::to_string(i);
        g_servers.push_back(std::move(s));
    }
    show_server_list();
    // Drops the rectangles of earlier frames, so the count covers just the one frame drawn next.
    panel::g_item_rects.clear();
    frames(1);
    int rows = 0;
    // rfind with position 0 tests for a prefix, and each match adds 1. A key such as
    // "row_menu/delete" does not match "row/".
    for (const auto& [key, rect] : panel::g_item_rects) rows += key.rfind("row/", 0) == 0;
    EXPECT_GT(rows, 5);
    EXPECT_LT(rows, 100);
}

}  // namespace
