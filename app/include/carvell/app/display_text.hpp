#pragma once
// Text as the window draws it. What is stored and edited stays in logical order; only
// what reaches the screen is transformed, one line at a time.
#include <string>
#include <string_view>

namespace display {

// One line of logical-order UTF-8 as drawn: emoji sequences replaced by their baked
// glyphs, right-to-left runs in reading order, Arabic joined. Plain left-to-right text
// comes back unchanged.
std::string line(std::string_view logical);

}  // namespace display
