#include "carvell/core/join_link.hpp"

#include <algorithm>

#include "carvell/core/address.hpp"
#include "carvell/core/utf8.hpp"

namespace join_link {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so prefix must already be in lower case or it can never match.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_unreserved(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// What RFC 3986 lets a URI hold as it is. A space, a quote, a backslash, a control
// character or a byte outside ASCII never belongs in a link.
bool is_uri_character(char c) {
    // A percent sign passes here as a mere character; whether two hex digits follow is checked
    // later, by percent_decode.
    if (is_unreserved(c) || c == '%') return true;
    constexpr std::string_view kDelimiters = ":/?#[]@!$&'()*+,;=";
    return kDelimiters.find(c) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes a code point, not a byte: the bytes 80 to 9F also occur inside ordinary UTF-8 letters, and
// testing bytes would refuse those.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// "%XX" escapes and "+" decoded; false on a broken escape.
bool percent_decode(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A real plus sign must therefore arrive as %2B, which is how percent_encode writes it.
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            // Both hex digits must lie inside the text: in "a%4" the escape starts at 1, and 1 + 2
            // reaches the size of 3, so it is broken.
            if (i + 2 >= text.size()) return false;
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return false;
            // For "%41" this gives 4 * 16 + 1 = 65, the letter A. The result is a raw byte, so the
            // caller still has to check the UTF-8.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return true;
}

Problem name_problem(std::string_view name) {
    // Validity comes first, so the loop below only decodes well-formed text.
    if (!utf8::is_valid(name)) return Problem::InvalidUtf8;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size();) {
        const utf8::CodePoint cp = utf8::decode(name, i);
        if (is_control(cp.value)) return Problem::ControlCharacter;
        i += cp.length;
        ++characters;
    }
    // Code points are counted, not bytes: 64 two-byte letters take 128 bytes and still fit.
    return characters > kMaxNameCharacters ? Problem::NameTooLong : Problem::None;
}

Problem host_problem(std::string_view host) {
    if (host.empty()) return Problem::NoHost;
    if (address::parse_ipv4(host) || address::is_host_name(host)) return Problem::None;
    // The host is refused either way; the IPv6 test only picks the more helpful reason.
    return address::is_ipv6(host) ? Problem::Ipv6 : Problem::BadHost;
}

// HOST[:PORT] into the link; the problem when it is neither.
Problem read_address(std::string_view text, Link& link) {
    if (text.empty()) return Problem::NoHost;
    // More than one colon cannot be HOST:PORT, so such text is sorted out before the split below.
    // A leading bracket is reported as IPv6 whatever follows it.
    if (text.front() == '[' || std::count(text.begin(), text.end(), ':') > 1)
        return address::is_ipv6(text) || text.front() == '[' ? Problem::Ipv6 : Problem::BadHost;
    const std::size_t colon = text.find(':');
    // Without a colon the position is npos, and substr then takes the whole text.
    const std::string_view host = text.substr(0, colon);
    if (const Problem problem = host_problem(host); problem != Problem::None) return problem;
    link.host.assign(host);
    if (colon == std::string_view::npos) {
        link.port = kDefaultPort;
        return Problem::None;
    }
    const std::string_view port = text.substr(colon + 1);
    if (!address::parse_port(port)) return Problem::BadPort;
    link.port.assign(port);
    return Problem::None;
}

// The query: nothing, or "name=VALUE" alone.
Problem read_query(std::string_view query, Link& link) {
    constexpr std::string_view kName = "name=";
    // The member name is case-sensitive and must come first. An ampersand is looked for before
    // decoding, so one inside a name has to be written %26.
    if (query.substr(0, kName.size()) != kName || query.find('&') != std::string_view::npos)
        return Problem::UnknownMember;
    if (!percent_decode(query.substr(kName.size()), link.name)) return Problem::BadEscape;
    return name_problem(link.name);
}

Parsed refused(Problem problem) { return Parsed{std::nullopt, problem}; }

}  // namespace

// Looser than parse: the scheme alone is enough, so text accepted here may still be refused there.
bool looks_like_link(std::string_view text) { return starts_with_any_case(text, "carvell:"); }

Parsed parse(std::string_view text) {
    // Checked first, so the scans below run over a bounded length.
    if (text.size() > kMaxLinkBytes) return refused(Problem::TooLong);
    if (!starts_with_any_case(text, kPrefix)) {
        // carvell://user@join/... carries a login where "join" belongs.
        if (starts_with_any_case(text, "carvell://")) {
            const std::string_view authority = text.substr(10, text.find('/', 10) - 10);
            if (authority.find('@') != std::string_view::npos) return refused(Problem::Login);
        }
        return refused(Problem::NotJoinLink);
    }
    if (!std::all_of(text.begin(), text.end(), is_uri_character)) return refused(Problem::BadCharacter);
    // The prefix was matched without regard to case, but its length is the same in any case, so
    // cutting by size is right.
    std::string_view rest = text.substr(std::string_view(kPrefix).size());
    // A # is a legal URI character and passed the check above, so it needs its own refusal.
    if (rest.find('#') != std::string_view::npos) return refused(Problem::Fragment);
    const std::size_t question = rest.find('?');
    std::string_view address_part = rest.substr(0, question);
    // Only the part before the question mark is searched, so a server's name may contain an @.
    if (address_part.find('@') != std::string_view::npos) return refused(Problem::Login);
    // One closing slash is allowed: "host/" becomes "host", while "host//" keeps a slash and ends
    // as ExtraPath. A lone "/" becomes empty and ends as NoHost.
    if (!address_part.empty() && address_part.back() == '/') address_part.remove_suffix(1);
    if (address_part.find('/') != std::string_view::npos) return refused(Problem::ExtraPath);
    Link link;
    if (const Problem problem = read_address(address_part, link); problem != Problem::None) return refused(problem);
    // Without this test npos + 1 would wrap to 0 and the address itself would be read as the
    // query.
    if (question != std::string_view::npos)
        if (const Problem problem = read_query(rest.substr(question + 1), link); problem != Problem::None)
            return refused(problem);
    return Parsed{std::move(link), Problem::None};
}

// The texts are clauses to be put after the caller's own words, and are literals that nobody
// frees. The 2 KB and the 64 are written out by hand, so a change to kMaxLinkBytes or
// kMaxNameCharacters must be repeated here.
const char* problem_text(Problem problem) {
    switch (problem) {
        case Problem::None: return "";
        case Problem::TooLong: return "it is longer than 2 KB";
        case Problem::NotJoinLink: return "it is not a carvell://join/ link";
        case Problem::BadCharacter:
            return "it holds a character no link may hold (a space, a quote, a control character or a letter "
                   "that is not percent-encoded)";
        case Problem::Login: return "it carries a login (user@), which a join link never does";
        case Problem::Fragment: return "it has a # part, which a join link never has";
        case Problem::NoHost: return "it names no server";
        case Problem::Ipv6: return "IPv6 addresses are not supported";
        case Problem::BadHost: return "its address is neither a dotted decimal IPv4 address nor a host name";
        case Problem::BadPort: return "its port is not a number from 1 to 65535";
        case Problem::ExtraPath: return "it has more after the server's address";
        case Problem::UnknownMember: return "it holds something other than the server's name (?name=)";
        case Problem::BadEscape: return "its name has a broken %-escape";
        case Problem::ControlCharacter: return "its name holds a control character or %00";
        case Problem::InvalidUtf8: return "its name is not valid UTF-8";
        case Problem::NameTooLong: return "its name is longer than 64 characters";
    }
    return "";
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            // char may be signed, and a negative value would index outside kHex. The byte C3 gives
            // 12 and 3, written as %C3.
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

std::optional<std::string> make(std::string_view host, std::string_view port, std::string_view name) {
    if (host_problem(host) != Problem::None) return std::nullopt;
    const auto number = address::parse_port(port);
    if (!number) return std::nullopt;
    std::string link = std::string(kPrefix) + std::string(host);
    // The port is written from the parsed number, not from the caller's text. The default port is
    // left out, since read_address fills it in again.
    if (const std::string digits = std::to_string(*number); digits != kDefaultPort) {
        link += ':';
        link += digits;
    }
    // What the reader would refuse is left out: control characters, past 64 characters.
    const std::string clean = utf8::replace_invalid(name);
    std::string shown;
    std::size_t characters = 0;
    // Only kept characters count towards the limit, so dropped control characters use up none of
    // it. Whole code points are copied, so the cut never splits a UTF-8 sequence.
    for (std::size_t i = 0; i < clean.size() && characters < kMaxNameCharacters;) {
        const utf8::CodePoint cp = utf8::decode(clean, i);
        if (!is_control(cp.value)) {
            shown.append(clean, i, cp.length);
            ++characters;
        }
        i += cp.length;
    }
    // A name with nothing left to show adds no query at all.
    if (!shown.empty()) link += "?name=" + percent_encode(shown);
    return link;
}

}  // namespace join_link
