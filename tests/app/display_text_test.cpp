// Text as drawn: right-to-left runs in reading order, Arabic joined, everything else as it
// was, and hostile text handled in bounded work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carvell/app/display_text.hpp"
#include "carvell/core/utf8.hpp"

namespace {

std::string utf8(const std::u32string& text) {
    std::string out;
    for (const char32_t cp : text) utf8::append(out, cp);
    return out;
}

struct Case {
    const char* what;
    std::u32string logical, visual;
};

TEST(DisplayLine, ReordersAndJoins) {
    const std::vector<Case> cases = {
        {"Hebrew reads from the right", U"שרת עברי", U"ירבע תרש"},
        {"digits and Latin keep their own order inside a Hebrew line", U"שרת 42 Alpha", U"Alpha 42 תרש"},
        {"a Hebrew name inside a left-to-right line", U"Server: שרת עברי!", U"Server: ירבע תרש!"},
        // seen initial, lam-alef ligature (final: lam joins the seen), meem isolated
        {"Arabic joined through presentation forms", U"سلام", U"\uFEE1\uFEFC\uFEB3"},
        // meem initial, reh final, hah initial (reh joins nothing after it), beh medial, alef final
        {"Arabic words and digits", U"مرحبا 2024", U"2024 \uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
        {"brackets mirrored in a right-to-left run", U"(שלום)", U"(םולש)"},
        {"controls dropped once reordered", U"\u202Babc\u202C", U"abc"},
        {"each line on its own", U"שלום\nabc", U"םולש\nabc"},
    };
    for (const Case& c : cases) EXPECT_EQ(display::line(utf8(c.logical)), utf8(c.visual)) << c.what;
}

TEST(DisplayLine, LeftToRightTextComesBackUnchanged) {
    const std::vector<std::string> texts = {
        "", "Plain server", "Ünïcödé ñame …", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",  // 日本語
        "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",                            // Привет
        "(a [b] {c}) 1.2.3.4:17017", "tab\there", "\xe2\x80\x8e" "marked",             // LRM stays
    };
    for (const std::string& text : texts) {
        EXPECT_FALSE(display::has_rtl(text)) << text;
        EXPECT_EQ(display::line(text), text);
    }
}

TEST(DisplayLine, RecognisesRightToLeftText) {
    EXPECT_TRUE(display::has_rtl(utf8(U"x\u05D0")));
    EXPECT_TRUE(display::has_rtl(utf8(U"\u0627")));
    EXPECT_TRUE(display::has_rtl(utf8(U"\u200F")));
    EXPECT_TRUE(display::has_rtl(utf8(U"a\u202Eb")));
    EXPECT_TRUE(display::has_rtl(utf8(U"\U0001E900")));  // Adlam
    EXPECT_FALSE(display::has_rtl(utf8(U"\uFEFF")));       // a byte-order mark alone
}

TEST(DisplayLine, HostileTextIsBounded) {
    // Invalid UTF-8 inside a right-to-left line reads as '?' and never past the end.
    const std::string invalid = utf8(U"שלום") + "\xff\xc0\x80\xed\xa0\x80" + utf8(U"abc") + "\xe2\x82";
    const std::string shown = display::line(invalid);
    EXPECT_NE(shown.find("abc"), std::string::npos) << shown;
    EXPECT_NE(shown.find(utf8(U"םולש")), std::string::npos) << shown;

    // Past the bound a line is drawn in logical order, whatever it holds.
    std::string long_line;
    while (long_line.size() <= display::kMaxReorderedBytes) long_line += utf8(U"שלום ");
    EXPECT_EQ(display::line(long_line), long_line);

    // Nested embeddings past FriBidi's deepest level, and a line of lone marks.
    std::string nested;
    for (int i = 0; i < 400; ++i) nested += utf8(U"\u202B\u05D0\u202A");
    EXPECT_LE(display::line(nested).size(), nested.size());
    std::string marks;
    for (int i = 0; i < 1000; ++i) marks += utf8(U"\u200F\u0651");
    EXPECT_LE(display::line(marks).size(), marks.size());

    // Joining over a long description: pieces of bounded length.
    std::string description;
    for (int i = 0; i < 20000; ++i) description += utf8(U"سلام ");
    EXPECT_EQ(display::joined_forms(description), utf8(U"\uFEB3\uFEE1\uFEFC"));
    EXPECT_EQ(display::joined_forms(std::string(300000, 'x') + utf8(U"بب")), utf8(U"\uFE90\uFE91"));
}

TEST(DisplayLine, JoinedFormsForTheAtlas) {
    EXPECT_EQ(display::joined_forms("plain"), "");
    EXPECT_EQ(display::joined_forms(utf8(U"שלום")), "");
    // Sorted by code point: lam-alef final, seen initial, meem isolated.
    EXPECT_EQ(display::joined_forms(utf8(U"سلام")), utf8(U"\uFEB3\uFEE1\uFEFC"));
    // The forms themselves need nothing more.
    EXPECT_EQ(display::joined_forms(display::joined_forms(utf8(U"سلام"))), "");
    // Whatever line() draws of an Arabic text is in the text or in its forms.
    const std::string text = utf8(U"مرحبا بالعالم (سلام)");
    const std::string forms = display::joined_forms(text);
    const std::string shown = display::line(text);
    for (std::size_t i = 0; i < shown.size();) {
        std::size_t n = 1;
        while (i + n < shown.size() && (static_cast<unsigned char>(shown[i + n]) & 0xC0) == 0x80) ++n;
        const std::string ch = shown.substr(i, n);
        EXPECT_TRUE(text.find(ch) != std::string::npos || forms.find(ch) != std::string::npos) << ch;
        i += n;
    }
}

}  // namespace
