#include "carvell/app/emoji_sequences.hpp"

#include <algorithm>
#include <mutex>

#include "carvell/core/utf8.hpp"

namespace emoji {

namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }
bool regional(char32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }
bool skin_tone(char32_t c) { return in(c, 0x1F3FB, 0x1F3FF); }
bool keycap_base(char32_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }
bool tag(char32_t c) { return in(c, 0xE0020, 0xE007E); }
constexpr char32_t kZwj = 0x200D, kVs16 = 0xFE0F, kKeycap = 0x20E3, kCancelTag = 0xE007F;

// Characters that start an element: the emoji blocks, and the older symbols that take an
// emoji presentation with VS16 (©, ™, arrows, ❤).
bool emoji_base(char32_t c) {
    return c == 0xA9 || c == 0xAE || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 ||
           in(c, 0x2194, 0x21AA) || in(c, 0x2300, 0x23FF) || c == 0x24C2 || in(c, 0x25AA, 0x25FE) ||
           in(c, 0x2600, 0x27BF) || in(c, 0x2934, 0x2935) || in(c, 0x2B05, 0x2B55) || c == 0x3030 || c == 0x303D ||
           c == 0x3297 || c == 0x3299 || in(c, 0x1F000, 0x1FAFF);
}

// Reads code points within the sequence's bounds.
struct Reader {
    std::string_view text;
    std::size_t pos;
    std::u32string& out;
    std::size_t limit;  // last byte allowed, exclusive

    // The code point at pos, without taking it; 0 at the end or past the bounds.
    utf8::CodePoint peek() const {
        if (pos >= text.size() || pos >= limit) return {0, 0};
        const utf8::CodePoint cp = utf8::decode(text, pos);
        return pos + cp.length <= limit ? cp : utf8::CodePoint{0, 0};
    }
    bool take_if(bool (*accept)(char32_t)) {
        const utf8::CodePoint cp = peek();
        if (cp.length == 0 || out.size() >= kMaxSequenceCodePoints || !accept(cp.value)) return false;
        out.push_back(cp.value);
        pos += cp.length;
        return true;
    }
    bool take(char32_t wanted) {
        const utf8::CodePoint cp = peek();
        if (cp.length == 0 || cp.value != wanted || out.size() >= kMaxSequenceCodePoints) return false;
        out.push_back(cp.value);
        pos += cp.length;
        return true;
    }
};

// One element: a flag (two regional indicators), a keycap, or an emoji with its
// presentation selector, skin tone and tag letters. False leaves the reader where it was.
bool element(Reader& r) {
    const std::size_t pos = r.pos, size = r.out.size();
    auto fail = [&] {
        r.pos = pos;
        r.out.resize(size);
        return false;
    };
    if (r.take_if(regional)) {
        r.take_if(regional);  // a lone indicator is an element too, drawn as its letter
        return true;
    }
    if (r.take_if(keycap_base)) {
        r.take(kVs16);
        return r.take(kKeycap) || fail();
    }
    if (!r.take_if(emoji_base)) return false;
    r.take(kVs16);
    r.take_if(skin_tone);
    // A subdivision flag: black flag, tag letters, cancel tag.
    const std::size_t before_tags = r.out.size(), pos_tags = r.pos;
    if (r.take_if(tag)) {
        while (r.take_if(tag)) {
        }
        if (!r.take(kCancelTag)) {
            r.out.resize(before_tags);
            r.pos = pos_tags;
        }
    }
    return true;
}

std::mutex g_mutex;
std::shared_ptr<const SequenceMap> g_baked;

std::shared_ptr<const SequenceMap> baked() {
    std::lock_guard lock(g_mutex);
    return g_baked;
}

bool ours(char32_t c) {
    return in(c, kFirstSequenceCodePoint, kFirstSequenceCodePoint + kMaxSequenceCodePointsInUse - 1);
}

}  // namespace

bool prefers_colour(char32_t c) {
    return in(c, 0x1F000, 0x1FAFF) || in(c, 0x2600, 0x27BF) || in(c, 0x231A, 0x231B) || in(c, 0x23E9, 0x23FA) ||
           in(c, 0x2B1B, 0x2B1C) || c == 0x2B50 || c == 0x2B55 || c == kKeycap;
}

bool invisible(char32_t c) {
    return in(c, 0x200B, 0x200F) || in(c, 0x2060, 0x2064) || in(c, 0xFE00, 0xFE0F) || c == 0xFEFF ||
           in(c, 0xE0000, 0xE007F);
}

Found sequence_at(std::string_view utf8, std::size_t at, std::u32string& out) {
    out.clear();
    Found found;
    Reader r{utf8, at, out, std::min(utf8.size(), at + kMaxSequenceBytes)};
    if (!element(r)) return found;
    found.element_bytes[found.element_count++] = r.pos - at;
    while (found.element_count < kMaxSequenceCodePoints) {
        const std::size_t pos = r.pos, size = out.size();
        if (!r.take(kZwj) || !element(r)) {
            r.pos = pos;
            out.resize(size);
            break;
        }
        found.element_bytes[found.element_count++] = r.pos - pos - 3;  // the joiner is 3 bytes
    }
    if (out.size() < 2) {
        out.clear();
        return {};
    }
    found.bytes = r.pos - at;
    return found;
}

void publish(std::shared_ptr<const SequenceMap> baked_now) {
    std::lock_guard lock(g_mutex);
    g_baked = std::move(baked_now);
}

void substitute_sequences(std::string& text) {
    // Every sequence, and every code point of the private block, holds a byte of 0xE2 or more.
    if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE2; })) return;
    const std::shared_ptr<const SequenceMap> map = baked();
    std::string out;
    std::size_t copied = 0;
    std::u32string cps;
    const auto replace = [&](std::size_t from, std::size_t bytes, char32_t with) {
        out.append(text, copied, from - copied);
        utf8::append(out, with);
        copied = from + bytes;
    };
    const auto lookup = [&](const std::u32string& sequence) -> char32_t {
        if (!map) return 0;
        const auto it = map->find(sequence);
        return it == map->end() ? 0 : it->second;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x80 && !keycap_base(c)) || (c >= 0x80 && c < 0xE2)) {
            ++i;
            continue;
        }
        const Found found = map && !map->empty() ? sequence_at(text, i, cps) : Found{};
        if (found.bytes == 0) {
            const utf8::CodePoint cp = utf8::decode(text, i);
            if (ours(cp.value)) replace(i, cp.length, utf8::kReplacement);
            i += cp.length;
            continue;
        }
        if (const char32_t whole = lookup(cps)) {
            replace(i, found.bytes, whole);
        } else {
            // The whole did not compose: each of its elements may.
            std::size_t at = i;
            for (std::size_t e = 0; e < found.element_count; at += found.element_bytes[e] + 3, ++e) {
                const std::string_view part(text.data() + at, found.element_bytes[e]);
                if (sequence_at(part, 0, cps).bytes != part.size()) continue;
                if (const char32_t one = lookup(cps)) replace(at, part.size(), one);
            }
        }
        i += found.bytes;
    }
    if (copied == 0) return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

}  // namespace emoji
