// Hebrew and Arabic names as the window draws them: in reading order, Arabic joined, in
// every view that shows a name, while the record keeps them as typed.
#include "carvell/app/display_text.hpp"
#include "ui_harness.hpp"

namespace {

using ui_harness::drawn_text;

const std::string kHebrew = "\xd7\xa9\xd7\xa8\xd7\xaa \xd7\xa2\xd7\x91\xd7\xa8\xd7\x99";  // שרת עברי
const std::string kHebrewDrawn = "\xd7\x99\xd7\xa8\xd7\x91\xd7\xa2\xd7\xaa\xd7\xa8\xd7\xa9";  // ירבעתרש: spaces draw nothing
const std::string kArabic = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";  // سلام
const std::string kArabicDrawn = "\xef\xbb\xa1\xef\xbb\xbc\xef\xba\xb3";  // U+FEE1 U+FEFC U+FEB3

class RtlDrawn : public ui_harness::UiTest {
protected:
    // The names' characters (and the Arabic forms) baked before drawing, as a rebuild would,
    // into sets that earlier tests' characters do not fill.
    static void bake_names() {
        panel::reset_glyph_sets();
        panel::load_fonts(ImGui::GetIO());
        unsigned char* pixels;
        int w, h;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        frames(2);
    }
};

TEST_F(RtlDrawn, NamesReadFromTheRightInEveryView) {
    add_record(kHebrew, "1.2.3.4", "17017").status = Status::Online;
    add_record(kArabic, "1.2.3.5", "17017").status = Status::Online;
    bake_names();
    ASSERT_NE(ImGui::GetFont()->FindGlyphNoFallback(0xFEFC), nullptr) << "the lam-alef ligature is baked";

    show_server_list();
    const std::string list = drawn_text("Server List");
    EXPECT_NE(list.find(kHebrewDrawn), std::string::npos) << list;
    EXPECT_NE(list.find(kArabicDrawn), std::string::npos) << list;

    click("row/0");
    EXPECT_NE(drawn_text("footer").find("Server:" + kHebrewDrawn), std::string::npos) << drawn_text("footer");
    click("footer/settings");
    // The name in its reading order, then the address in the window's, as for a Latin name.
    EXPECT_NE(drawn_text("Settings").find(kHebrewDrawn + "(1.2.3.4:17017)"), std::string::npos)
        << drawn_text("Settings");
    click("footer/settings");  // back to the main view
    ASSERT_TRUE(g_render_main);
    EXPECT_NE(drawn_text("Content").find(kHebrewDrawn), std::string::npos) << drawn_text("Content");
    EXPECT_EQ(g_servers[0].name, kHebrew) << "stored as typed";
}

TEST_F(RtlDrawn, WrappedDescriptionLinesEachInReadingOrder) {
    Server& server = add_record("Plain", "1.2.3.4", "17017");
    server.status = Status::Online;
    server.netver = "1.0";
    // Two logical lines: each is reordered on its own, never the one into the other.
    server.desc = "\xd7\x90\xd7\x91\xd7\x92\n\xd7\x93\xd7\x94\xd7\x95";  // אבג / דהו
    bake_names();
    click("footer/list");
    click("row/0");
    click("footer/list");
    ASSERT_TRUE(g_render_main);
    frames(2);
    const std::string content = drawn_text("Content");
    EXPECT_NE(content.find("\xd7\x92\xd7\x91\xd7\x90\xd7\x95\xd7\x94\xd7\x93"), std::string::npos) << content;  // גבא והד
}

}  // namespace
