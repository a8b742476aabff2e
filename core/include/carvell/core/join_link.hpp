#pragma once
// Join links, carvell://join/HOST[:PORT][?name=NAME]: what a player clicks in a chat or on
// a web page to reach a server, and what "Copy invite link" makes. A link comes from
// strangers, so it is read strictly: HOST is a dotted decimal IPv4 address or a host name
// (address.hpp's rules, as the add dialog's), PORT is decimal 1 to 65535 (17017 when left
// out), NAME is percent-encoded UTF-8 of at most 64 characters, and nothing else may be
// in it: no login (user@), no other members, no fragment, no control characters, no
// %00, no invalid UTF-8, nothing past 2 KB. The scheme and "join" are read in any letter
// case; one "/" after the address is allowed (some systems add it); "+" in the name reads
// as a space, as web forms write it. A link only ever offers a server: the name is shown
// as text, and the address and port reach the game like any listed server's.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace join_link {

inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::size_t kMaxNameCharacters = 64;
inline constexpr const char* kDefaultPort = "17017";
inline constexpr const char* kPrefix = "carvell://join/";

struct Link {
    std::string host;  // as written (a host name keeps its letter case)
    std::string port;  // decimal, kDefaultPort when the link gives none
    std::string name;  // decoded, valid UTF-8 without control characters; may be empty
};

// Why a link is refused, in the order it is read.
enum class Problem {
    None,
    TooLong,
    NotJoinLink,
    BadCharacter,
    Login,
    Fragment,
    NoHost,
    Ipv6,
    BadHost,
    BadPort,
    ExtraPath,
    UnknownMember,
    BadEscape,
    ControlCharacter,
    InvalidUtf8,
    NameTooLong,
};

struct Parsed {
    std::optional<Link> link;
    Problem problem = Problem::None;
};

Parsed parse(std::string_view text);

// The reason in the player's words, to follow "This link cannot be used: ".
const char* problem_text(Problem problem);

// True when text is meant as a join link at all (it starts with "carvell:" in any case):
// what the launcher's channel passes on to the window, refused or not.
bool looks_like_link(std::string_view text);

// Every byte but letters, digits and "-._~" as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The link to a server, for "Copy invite link": its port only when not 17017, its name
// (cut to 64 characters, control characters left out) percent-encoded. Nothing when the
// address or port could not be read back from a link (an IPv6 entry, a hand-edited one).
std::optional<std::string> make(std::string_view host, std::string_view port, std::string_view name);

}  // namespace join_link
