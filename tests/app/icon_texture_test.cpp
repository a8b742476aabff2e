// Server icons in the information panel: decoded on the icon worker, never on the UI
// thread or under g_servers_mutex, once per distinct icon; textures uploaded here. Needs
// a GL context: a hidden GLFW window (under Xvfb in the test run).
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "carvell/app/icon_textures.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/icon_decoder.hpp"
#include "carvell/core/icon_worker.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/state.hpp"
#include "ui_harness.hpp"
#include "carvell/app/ui.hpp"

namespace {

std::vector<char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::vector<char> seed(const char* name) { return file_bytes(std::string(CARVELL_TEST_DATA "/../fuzz/corpus/icon/") + name); }

// The shared window and fonts of the UI tests; each test starts with one record.
class IconTextures : public ui_harness::UiTest {
protected:
    void SetUp() override {
        if (!gl_context::window()) GTEST_SKIP() << "no display for a GL context";
        ASSERT_TRUE(worker().waitIdle());
        worker().takeResults();
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
        g_servers.emplace_back();
        g_servers[0].name = "Icons";
        g_servers[0].ip = "127.0.0.1";
        g_servers[0].port = "17017";
        g_servers[0].netver = "1.0";
        g_selected_server_index = 0;
        g_render_main = true;
        g_render_settings = g_render_server_list = false;
    }
    void TearDown() override { g_render_main = false; }

    static icons::IconWorker& worker() { return icons::icon_worker(); }
    static Image& image() { return g_servers[0].image; }
    static void set_icon(const std::vector<char>& bytes) {
        std::lock_guard lock(g_servers_mutex);
        image().setIcon(bytes.data(), bytes.size());
    }
    // Frames as the launcher draws them (ui() holds g_servers_mutex), letting the worker
    // finish between them.
    static void frames(int n) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            ui();
            ImGui::Render();
            ASSERT_TRUE(worker().waitIdle());
        }
    }
};

TEST_F(IconTextures, TheUiThreadNeverDecodes) {
    const std::uint64_t decodes_here = icons::decodes_on_this_thread();
    const std::uint64_t decodes = worker().decodeCount();
    set_icon(seed("rgba.png"));
    frames(3);
    EXPECT_TRUE(icons::icon_texture(g_servers[0].id).isValid());
    EXPECT_EQ(icons::icon_texture(g_servers[0].id).width(), 16);
    EXPECT_EQ(worker().decodeCount(), decodes + 1);
    EXPECT_EQ(icons::decodes_on_this_thread(), decodes_here);
}

TEST_F(IconTextures, ARefusedIconIsNotTriedAgainUntilItsBytesChange) {
    const std::uint64_t decodes = worker().decodeCount();
    const std::vector<char> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'};
    set_icon(junk);
    frames(5);
    EXPECT_FALSE(icons::icon_texture(g_servers[0].id).isValid());
    EXPECT_EQ(worker().decodeCount(), decodes + 1);

    set_icon(junk);  // the poller stores the same icon again at its next exchange
    frames(5);
    EXPECT_EQ(worker().decodeCount(), decodes + 1);

    set_icon(seed("grey.png"));
    frames(3);
    EXPECT_EQ(worker().decodeCount(), decodes + 2);
    EXPECT_TRUE(icons::icon_texture(g_servers[0].id).isValid());
    EXPECT_EQ(icons::icon_texture(g_servers[0].id).width(), 9);
}

TEST_F(IconTextures, TheDecoderNeverWaitsForTheRecordLock) {
    // Held as the UI thread holds it for a whole frame: a decoder that needed it would
    // never become idle.
    std::lock_guard lock(g_servers_mutex);
    image().setIcon(seed("progressive.jpg").data(), seed("progressive.jpg").size());
    icons::ensure_texture(g_servers, g_servers[0]);
    EXPECT_TRUE(worker().waitIdle(std::chrono::seconds(10)));
    icons::ensure_texture(g_servers, g_servers[0]);
    EXPECT_TRUE(icons::icon_texture(g_servers[0].id).isValid());
}

TEST_F(IconTextures, ResultsForChangedBytesOrErasedRecordsAreDropped) {
    std::lock_guard lock(g_servers_mutex);
    const std::vector<char> first = seed("rgba.png"), second = seed("grey.png");
    image().setIcon(first.data(), first.size());
    icons::ensure_texture(g_servers, g_servers[0]);
    ASSERT_TRUE(worker().waitIdle());
    image().setIcon(second.data(), second.size());  // arrives before the first was uploaded
    icons::ensure_texture(g_servers, g_servers[0]);
    EXPECT_FALSE(icons::icon_texture(g_servers[0].id).isValid());
    ASSERT_TRUE(worker().waitIdle());
    icons::ensure_texture(g_servers, g_servers[0]);
    ASSERT_TRUE(icons::icon_texture(g_servers[0].id).isValid());
    EXPECT_EQ(icons::icon_texture(g_servers[0].id).width(), 9);

    // A later icon does not replace the texture made.
    image().setIcon(first.data(), first.size());
    icons::ensure_texture(g_servers, g_servers[0]);
    ASSERT_TRUE(worker().waitIdle());
    icons::ensure_texture(g_servers, g_servers[0]);
    EXPECT_EQ(icons::icon_texture(g_servers[0].id).width(), 9);

    // A record erased while its icon was decoded: the result finds nobody.
    g_servers.emplace_back();
    g_servers[1].image.setIcon(first.data(), first.size());
    icons::ensure_texture(g_servers, g_servers[1]);
    ASSERT_TRUE(worker().waitIdle());
    g_servers.pop_back();
    icons::ensure_texture(g_servers, g_servers[0]);
    EXPECT_TRUE(worker().takeResults().empty());
}

}  // namespace
