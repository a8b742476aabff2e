#pragma once
// Text as the window draws it. What is stored and edited stays in logical order; only
// what reaches the screen is transformed, one line at a time.
#include <cstddef>
#include <string>
#include <string_view>

namespace display {

// Lines longer than this are drawn in logical order, which keeps FriBidi's work for hostile
// text under a millisecond. Shown lines are far shorter: single-line places hold at most
// 256 characters, and a wrapped line of right-to-left text a window's width.
inline constexpr std::size_t kMaxReorderedBytes = 2048;

// One line of logical-order UTF-8 as drawn: emoji sequences replaced by their baked
// glyphs, right-to-left runs in reading order (the direction taken from the first strong
// character), Arabic joined through its presentation forms and the bidi controls dropped.
// Text without right-to-left characters comes back unchanged. Each '\n' starts a line of
// its own.
std::string line(std::string_view logical);

// True when text holds a right-to-left character or control, i.e. when line() reorders it.
bool has_rtl(std::string_view text);

// The characters Arabic letters of text are drawn as (presentation forms and ligatures),
// which the text itself does not hold; empty for text without Arabic letters. For the
// glyph atlas: the forms come from joining alone and need no forms of their own.
std::string joined_forms(std::string_view logical);

}  // namespace display
