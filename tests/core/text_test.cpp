// Text layout without a window: wrapping, one-line and width cuts, text safe to draw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carvell/core/text.hpp"
#include "carvell/core/utf8.hpp"
#include "kivlist.h"

namespace {

// Every character 10 wide, except "W" (20) and "i" (5).
float test_advance(unsigned c) { return c == 'W' ? 20.0f : c == 'i' ? 5.0f : 10.0f; }

// Turns the byte offsets from wrap_text back into strings. The end is exclusive: "one two three"
// at width 70 gives 0 to 7 and 8 to 13, and the blank at 7 belongs to neither line.
std::vector<std::string> wrapped_lines(const std::string& text, float width) {
    std::vector<std::string> out;
    for (const auto& line : panel::wrap_text(text, width, test_advance).lines)
        out.push_back(text.substr(line.begin, line.end - line.begin));
    return out;
}

TEST(LongTexts, WrapText) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        float width;
        Lines lines;
    };
    // Empty text has no lines at all, yet a final newline opens an empty last one. A width of 0
    // must still place "x", or wrapping could not move on.
    const Case cases[] = {
        {"", 100, {}},
        {"short", 100, {"short"}},
        {"one two three", 70, {"one two", "three"}},
        {"one two three", 1000, {"one two three"}},
        {"a\nb\n", 100, {"a", "b", ""}},
        {"abcdefghij", 30, {"abc", "def", "ghi", "j"}},         // a word longer than the width
        {"ab    cd", 30, {"ab", "cd"}},                          // blanks at the break vanish
        {"WWW", 30, {"W", "W", "W"}},                            // at least one character a line
        {"x", 0, {"x"}},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 20, {"\xc3\xa9\xc3\xa9", "\xc3\xa9"}},  // characters, not bytes
        {"## ##", 20, {"##", "##"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrapped_lines(c.text, c.width), c.lines) << c.text << " @" << c.width;

    // A newline is not a soft wrap; only a break made for width is. The widest line is "abcd", 4 x
    // 10 = 40, whatever width was allowed.
    const auto centred = panel::wrap_text("ab\nabcd", 100, test_advance);
    EXPECT_FALSE(centred.soft_wrapped);
    EXPECT_EQ(centred.widest, 40.0f);
    EXPECT_TRUE(panel::wrap_text("abcd", 20, test_advance).soft_wrapped);
}

TEST(LongTexts, LinesOfProtocolSizeTextsAreBounded) {
    // Zero-width characters would put the whole text on one line without the glyph cap.
    const std::string text(KIV_MAX_MESSAGE, 'z');
    const auto wrapped = panel::wrap_text(text, 100, [](unsigned) { return 0.0f; });
    // Adding the cap less one before dividing rounds up, so a partial last line counts: 10
    // characters under a cap of 4 would give 13 / 4 = 3 lines.
    ASSERT_EQ(wrapped.lines.size(), (KIV_MAX_MESSAGE + panel::kMaxLineGlyphs - 1) / panel::kMaxLineGlyphs);
    for (const auto& line : wrapped.lines) EXPECT_LE(line.end - line.begin, panel::kMaxLineGlyphs);
    const auto normal = panel::wrap_text(text, 400, test_advance);
    // A width of 400 holds 40 characters. This division rounds down, so the test relies on
    // KIV_MAX_MESSAGE being a multiple of 40 and on the glyph cap being no lower than 40.
    EXPECT_EQ(normal.lines.size(), KIV_MAX_MESSAGE / 40u);
}

TEST(LongTexts, WrapCacheComputesOncePerTextAndWidth) {
    panel::WrapCache cache;
    int font = 0;
    const std::string text = "one two three";
    EXPECT_EQ(cache.get(text, 70, &font, test_advance).lines.size(), 2u);
    cache.get(text, 70, &font, test_advance);
    // An equal copy held elsewhere must still hit: text is matched by content, not by address.
    cache.get(std::string(text), 70, &font, test_advance);
    EXPECT_EQ(cache.computations(), 1);
    EXPECT_EQ(cache.get(text, 1000, &font, test_advance).lines.size(), 1u);
    EXPECT_EQ(cache.get("one", 1000, &font, test_advance).lines.size(), 1u);
    int other_font = 0;
    cache.get("one", 1000, &other_font, test_advance);
    // One computation for the first call, then one each for the new width, the new text and the
    // new font pointer.
    EXPECT_EQ(cache.computations(), 4);
}

TEST(LongTexts, SingleLineAndShortening) {
    EXPECT_EQ(panel::single_line("a\nb\tc\rd"), "a b c d");
    EXPECT_EQ(panel::single_line("Clan ## Two"), "Clan ## Two");
    // The limit counts the characters kept and the ellipsis comes on top, so a limit of 3 returns
    // four characters.
    EXPECT_EQ(panel::single_line("abcdef", 3), std::string("abc") + panel::kEllipsis);
    EXPECT_EQ(panel::single_line("\xc3\xa9\xc3\xa9\xc3\xa9", 2), std::string("\xc3\xa9\xc3\xa9") + panel::kEllipsis);
    EXPECT_EQ(panel::single_line("abc", 3), "abc");

    EXPECT_EQ(panel::shorten_to_width("abcd", 40, test_advance), "abcd");
    // "…" is 10 wide here: 30 leaves room for two characters and the ellipsis.
    EXPECT_EQ(panel::shorten_to_width("abcd", 30, test_advance), std::string("ab") + panel::kEllipsis);
    // Even the ellipsis (10) is too wide for 5, but it is returned whole rather than an empty
    // string.
    EXPECT_EQ(panel::shorten_to_width("abcd", 5, test_advance), panel::kEllipsis);
    // These three dots take all 30, which leaves no room for text.
    EXPECT_EQ(panel::shorten_to_width("abcd", 30, test_advance, "..."), "...");
    EXPECT_EQ(panel::text_width("iWx", test_advance), 35.0f);
}

TEST(Text, InvalidBytesBecomeQuestionMarks) {
    struct Case {
        std::string in, out;
    };
    // One '?' per bad byte keeps the byte length unchanged. The NUL case passes its size, 6,
    // because a bare literal would stop at the zero.
    const Case cases[] = {
        {"plain ## and 100% %s", "plain ## and 100% %s"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff byte", "bad ? byte"},
        {"cut \xe2\x82", "cut ??"},
        {"overlong \xc0\xaf", "overlong ??"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::replace_invalid(c.in), c.out);
}

}  // namespace
