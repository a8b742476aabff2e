// The one UTF-8 reader: decoding step by step, validity, and cleaning.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "carvell/core/utf8.hpp"

namespace {

// {code point, bytes read}, unsigned so that gtest can print it.
using Steps = std::vector<std::pair<unsigned, std::size_t>>;

// Walks text the way a caller of decode has to: start at byte 0 and advance by the length
// returned. That length must be at least 1 even for a bad byte, or this loop would never end. For
// C3 A9 A9 it reads {0xE9, 2} at byte 0, then {'?', 1} at byte 2.
Steps steps(const std::string& text) {
    Steps out;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::CodePoint cp = utf8::decode(text, i);
        out.emplace_back(static_cast<unsigned>(cp.value), cp.length);
        i += cp.length;
    }
    return out;
}

// n ill-formed bytes: each reads as '?' and moves one byte on.
Steps replaced(std::size_t n) { return Steps(n, {'?', 1}); }

// Sets the edge of each valid range against the ill-formed bytes just past it. E0 A0 80 is U+0800,
// the lowest three-byte character, while E0 9F BF would spell a smaller value in too many bytes.
// F4 8F BF BF is U+10FFFF, and F4 90 80 80 lies one beyond.
TEST(Utf8, DecodeTable) {
    struct Case {
        const char* what;
        std::string in;
        Steps out;
    };
    // The lone continuation is written as two literals because a hex escape takes every hex digit
    // after it, and 'a' is one.
    const Case cases[] = {
        {"ASCII", "a?", {{'a', 1}, {'?', 1}}},
        {"NUL", std::string(1, '\0'), {{0, 1}}},
        {"2 bytes", "\xc3\xa9", {{0xE9, 2}}},
        {"2 bytes, lowest", "\xc2\x80", {{0x80, 2}}},
        {"3 bytes", "\xe2\x82\xac", {{0x20AC, 3}}},
        {"3 bytes, lowest", "\xe0\xa0\x80", {{0x800, 3}}},
        {"3 bytes, after the surrogates", "\xee\x80\x80", {{0xE000, 3}}},
        {"4 bytes", "\xf0\x9f\x8e\xae", {{0x1F3AE, 4}}},
        {"4 bytes, highest", "\xf4\x8f\xbf\xbf", {{0x10FFFF, 4}}},
        {"overlong 2", "\xc0\xaf", replaced(2)},
        {"overlong 2 (C1)", "\xc1\xbf", replaced(2)},
        {"overlong 3", "\xe0\x9f\xbf", replaced(3)},
        {"overlong 4", "\xf0\x8f\xbf\xbf", replaced(4)},
        {"surrogate, first", "\xed\xa0\x80", replaced(3)},
        {"surrogate, last", "\xed\xbf\xbf", replaced(3)},
        {"past U+10FFFF", "\xf4\x90\x80\x80", replaced(4)},
        {"lead past F4", "\xf5\x80\x80\x80", replaced(4)},
        {"FF", "\xff", replaced(1)},
        {"truncated 2 at the end", "a\xc3", {{'a', 1}, {'?', 1}}},
        {"truncated 3 at the end", "\xe2\x82", replaced(2)},
        {"truncated 4 at the end", "\xf0\x9f\x8e", replaced(3)},
        {"cut short by ASCII", "\xe2\x82x", {{'?', 1}, {'?', 1}, {'x', 1}}},
        {"lone continuation", "\x80" "a", {{'?', 1}, {'a', 1}}},
        {"continuation after a character", "\xc3\xa9\xa9", {{0xE9, 2}, {'?', 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(steps(c.in), c.out) << c.what;
}

TEST(Utf8, ValidityAndCleaningAgreeWithDecoding) {
    EXPECT_TRUE(utf8::is_valid(""));
    EXPECT_EQ(utf8::replace_invalid(""), "");
    // The real '?' matters here: decode reports it exactly as it reports a bad byte, so validity
    // cannot be judged by looking for '?' in the result.
    EXPECT_TRUE(utf8::is_valid("a?\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae"));
    for (const char* text : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xe2\x82", "\x80"})
        EXPECT_FALSE(utf8::is_valid(text)) << text;
    // Whole characters stay; every byte that starts none becomes one '?'.
    EXPECT_EQ(utf8::replace_invalid("\xc3\xa9\xa9 \xf0\x9f\x8e \xe2\x82\xac"), "\xc3\xa9? ??? \xe2\x82\xac");
}

}  // namespace

// What append writes, decode reads back, at each length's edges.
TEST(Utf8, AppendWritesWhatDecodeReads) {
    // The values sit on both sides of each change in length (7F and 80, 07FF and 0800) and of the
    // surrogate gap (D7FF and E000).
    for (const char32_t c : {U'\0', U'a', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFD',
                             U'\U00010000', U'\U0001F44D', U'\U0010FFFF'}) {
        std::string text;
        utf8::append(text, c);
        ASSERT_TRUE(utf8::is_valid(text)) << static_cast<unsigned>(c);
        const utf8::CodePoint read = utf8::decode(text, 0);
        EXPECT_EQ(read.value, c);
        // Equal sizes show that append wrote one character and nothing after it.
        EXPECT_EQ(read.length, text.size());
    }
}
