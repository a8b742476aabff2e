// The window at the monitor's content scale: the factor itself, and the panels drawn at
// scale 1, 1.5 and 2 (see ui_harness.hpp for how they are driven).
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "carvell/app/item_rects.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "ui_harness.hpp"

namespace {

TEST(UiScaleFactor, RoundsToQuartersWithinOneToFour) {
    const struct {
        float content_scale, factor;
    } cases[] = {
        {1.0f, 1.0f},   {1.5f, 1.5f},   {2.0f, 2.0f},  {1.25f, 1.25f}, {1.4f, 1.5f},   // Xft.dpi 134
        {1.1f, 1.0f},   {2.9f, 3.0f},   {0.5f, 1.0f},  {0.0f, 1.0f},   {-2.0f, 1.0f},
        {4.0f, 4.0f},   {6.0f, 4.0f},   {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::ui_scale_for(c.content_scale), c.factor) << c.content_scale;
}

class UiScale : public ui_harness::UiTest {
protected:
    void TearDown() override { use_scale(1.0f); }

    // What open_window and the frame do for a window at this scale: the factor, the
    // style, the fonts baked again, and the default window's size in pixels.
    static void use_scale(float scale) {
        panel::set_ui_scale(scale);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(static_cast<float>(panel::px_int(panel::kWindowWidth)),
                                static_cast<float>(panel::px_int(panel::kWindowHeight)));
        panel::refresh_fonts(io);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        frames(2);
    }

    // A record with every detail, selected, in the view the footer opens.
    static void fill_views() {
        Server& s = add_record("Scaled Harbour", "1.2.3.4", "17017");
        s.status = Status::Online;
        s.netver = "1.0";
        s.version = "2.4";
        s.players = "3";
        s.max_players = "16";
        s.desc = "A short description";
        g_selected_server_index = 0;
    }

    // The rectangles of the panels' items in the main view, the server list and the settings.
    static std::map<std::string, panel::ItemRect> rects_of_every_view() {
        std::map<std::string, panel::ItemRect> all;
        auto take = [&](const char* view) {
            for (const auto& [key, rect] : panel::g_item_rects) all[std::string(view) + ":" + key] = rect;
        };
        panel::g_item_rects.clear();
        frames(2);
        take("main");
        click("footer/list");
        panel::g_item_rects.clear();
        frames(2);
        take("list");
        click("footer/settings");
        click("settings/server/0");
        panel::g_item_rects.clear();
        frames(2);
        take("settings");
        click("footer/settings");  // back to the main view
        return all;
    }
};

TEST_F(UiScale, FontsStyleAndButtonsFollowTheScale) {
    const ImGuiStyle base = panel::base_style();
    for (float scale : {1.0f, 1.5f, 2.0f, 1.0f}) {
        SCOPED_TRACE(scale);
        use_scale(scale);
        EXPECT_EQ(panel::g_fonts.regular->FontSize, 16.0f * scale);
        EXPECT_EQ(panel::g_fonts.bold->FontSize, 16.0f * scale);
        EXPECT_EQ(panel::g_fonts.heading->FontSize, 24.0f * scale);
        EXPECT_EQ(panel::g_fonts.title->FontSize, 40.0f * scale);
        EXPECT_EQ(ImGui::GetFontSize(), 16.0f * scale);
        // Sized once from the base style, however often the scale changed before.
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_EQ(style.FramePadding.y, std::floor(base.FramePadding.y * scale));
        EXPECT_EQ(style.WindowPadding.x, std::floor(base.WindowPadding.x * scale));
        EXPECT_EQ(style.ItemSpacing.y, std::floor(base.ItemSpacing.y * scale));
        EXPECT_EQ(style.ScrollbarSize, std::floor(base.ScrollbarSize * scale));
        EXPECT_EQ(style.WindowBorderSize, base.WindowBorderSize) << "borders stay one pixel";
        EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 1280.0f * scale);
        EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 720.0f * scale);

        // A button sized by its text is one line of the font plus the scaled padding; the
        // footer's fixed-size buttons and the views' frame are screen units times the scale.
        click("footer/settings");
        ASSERT_TRUE(panel::g_item_rects.count("settings/left"));
        const panel::ItemRect arrow = panel::g_item_rects["settings/left"];
        EXPECT_EQ(arrow.max.y - arrow.min.y, 16.0f * scale + 2 * std::floor(base.FramePadding.y * scale));
        const panel::ItemRect play = panel::g_item_rects["footer/main"];
        EXPECT_EQ(play.max.x - play.min.x, 200.0f * scale);
        EXPECT_EQ(play.max.y - play.min.y, 35.0f * scale);
        const panel::ItemRect list = panel::g_item_rects["footer/list"];
        EXPECT_EQ(list.max.y - list.min.y, 35.0f * scale);
        const ImGuiWindow* footer = ImGui::FindWindowByName("###footer");
        ASSERT_NE(footer, nullptr);
        EXPECT_EQ(footer->Size.y, 50.0f * scale);
        EXPECT_EQ(footer->Pos.y, 720.0f * scale - 50.0f * scale);
        const ImGuiWindow* settings = ImGui::FindWindowByName("###Settings");
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->Pos.y, std::floor(25.0f * scale));
        EXPECT_EQ(settings->Size.y, 720.0f * scale - 80.0f * scale);
        click("footer/settings");
    }
}

// Everything the panels place keeps its place in screen units: at 1.5 and 2 each item is
// where it was at 1, times the scale.
TEST_F(UiScale, EveryViewIsTheSameLayoutScaled) {
    fill_views();
    use_scale(1.0f);
    const auto at_one = rects_of_every_view();
    ASSERT_GT(at_one.size(), 15u);
    for (float scale : {1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        use_scale(scale);
        const auto scaled = rects_of_every_view();
        for (const auto& [key, rect] : at_one) {
            ASSERT_TRUE(scaled.count(key)) << key;
            const panel::ItemRect& s = scaled.at(key);
            // Text widths round per glyph and style lengths are floored: a few pixels. A
            // length left unscaled (a 25 or more) is off by far more at scale 2.
            const float tolerance = 8.0f * scale;
            // A label's end also carries each glyph's rounded advance (up to a few percent
            // of its width, more with fallback fonts); wide boxes are not text-sized.
            const float width = rect.max.x - rect.min.x;
            const float text_slack = width < 400.0f ? 0.06f * width * scale : 0.0f;
            // A header's edges sit where the text-sized columns before or after it end: the
            // glyphs' rounding of all of them (six columns of a few words) adds up there. So
            // do the watch choices', each after the labelled boxes left of it on their line.
            const bool header = key.rfind("list:header/", 0) == 0;
            const bool after_labels = key.find("info/watch_slot") != std::string::npos ||
                                      key.find("info/join_slot") != std::string::npos;
            const float edge_slack = header || after_labels ? 0.06f * 300.0f * scale : 0.0f;
            EXPECT_NEAR(s.min.x, rect.min.x * scale, tolerance + edge_slack) << key;
            EXPECT_NEAR(s.max.x, rect.max.x * scale, tolerance + text_slack + edge_slack) << key;
            EXPECT_NEAR(s.min.y, rect.min.y * scale, tolerance) << key;
            EXPECT_NEAR(s.max.y, rect.max.y * scale, tolerance) << key;
        }
    }
}

}  // namespace
