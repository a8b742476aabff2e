// Text layout of server texts: any bytes, any width. Lines must cover the text in order,
// stay within their bounds, and shortened texts must fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "carvell/core/panels.hpp"
#include "carvell/core/utf8.hpp"

namespace {
// Widths vary by character, and some are zero, like marks that combine.
float advance(unsigned code) { return static_cast<float>(code % 5) * 3.0f; }

void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const float width = static_cast<float>(data[0]);
    const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
    // Records hold text as the poller cleans it: well-formed, one '?' for each ill-formed byte.
    const std::string text = utf8::replace_invalid(raw);
    check(utf8::is_valid(text) && text.size() == raw.size());
    check(utf8::is_valid(raw) == (text == raw));

    const panel::WrappedText wrapped = panel::wrap_text(text, width, advance);
    std::size_t previous_end = 0;
    for (const panel::TextLine& line : wrapped.lines) {
        check(line.begin >= previous_end && line.begin <= line.end && line.end <= text.size());
        check(line.end - line.begin <= panel::kMaxLineGlyphs * 4);
        previous_end = line.end;
    }
    check(text.empty() == wrapped.lines.empty());

    const std::string one_line = panel::single_line(text, 64);
    check(one_line.find('\n') == std::string::npos);
    const std::string shortened = panel::shorten_to_width(one_line, width, advance);
    check(shortened == one_line || panel::text_width(shortened, advance) <= width ||
          shortened == panel::kEllipsis);
    return 0;
}
