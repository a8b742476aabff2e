/*
 * Decides whether a server's address and port can be used, and when two ways of writing them mean
 * the same server. The reading itself is left to kivlist; thin wrappers turn its answers into
 * optionals, and the checks, the comparison and the key are built on those. same_server and
 * server_key try the same forms in the same order (IPv4, IPv6, host name, plain text), so a change
 * to one has to be made in the other.
 */
#include "carvell/core/address.hpp"

#include <string>

#include "kivlist.h"

namespace address {

namespace {

// kivlist reads NUL-terminated text; a NUL inside the text is no part of any address.
bool c_text(std::string_view text, std::string& out) {
    // Otherwise the C reader would stop at the NUL and judge only the part before it.
    if (text.find('\0') != std::string_view::npos) return false;
    out.assign(text);
    return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    // One dot at most, so "Example.org." and "example.org" come out the same.
    if (!out.empty() && out.back() == '.') out.pop_back();  // the root's dot
    return out;
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    std::string copy;
    Ipv4 bytes{};
    if (!c_text(text, copy) || !kivParseIPv4(copy.c_str(), bytes.data())) return std::nullopt;
    return bytes;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    std::string copy;
    Ipv6 bytes{};
    if (!c_text(text, copy) || !kivParseIPv6(copy.c_str(), bytes.data())) return std::nullopt;
    return bytes;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::string copy;
    if (!c_text(text, copy)) return std::nullopt;
    const int port = kivParsePort(copy.c_str());
    // Zero is the reader's failure value, so port 0 itself is refused too.
    if (port == 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

bool is_host_name(std::string_view text) {
    std::string copy;
    return c_text(text, copy) && kivIsHostName(copy.c_str());
}

bool is_ipv6(std::string_view text) { return parse_ipv6(text).has_value(); }

std::optional<std::string> unsupported_reason(std::string_view text) {
    // Apart from host_problem, which lets IPv6 pass: such an entry still loads, but carries this
    // reason.
    if (is_ipv6(text)) return std::string(KIV_IPV6_REASON);
    return std::nullopt;
}

std::optional<std::string> host_problem(std::string_view text) {
    if (parse_ipv4(text) || parse_ipv6(text) || is_host_name(text)) return std::nullopt;
    return std::string("its address is neither a dotted decimal IPv4 address, an IPv6 address nor a host name");
}

std::optional<std::string> port_problem(std::string_view text) {
    if (parse_port(text)) return std::nullopt;
    return std::string("its port is not a decimal number from 1 to 65535");
}

bool same_server(std::string_view ip_a, std::string_view port_a, std::string_view ip_b, std::string_view port_b) {
    auto number_a = parse_port(port_a), number_b = parse_port(port_b);
    // Numbers are compared only when both sides parse; otherwise the texts must be identical.
    const bool ports_match = (number_a && number_b) ? *number_a == *number_b : port_a == port_b;
    if (!ports_match) return false;
    auto v4_a = parse_ipv4(ip_a), v4_b = parse_ipv4(ip_b);
    if (v4_a && v4_b) return *v4_a == *v4_b;
    auto v6_a = parse_ipv6(ip_a), v6_b = parse_ipv6(ip_b);
    if (v6_a && v6_b) return *v6_a == *v6_b;
    if (is_host_name(ip_a) && is_host_name(ip_b)) return lowered(ip_a) == lowered(ip_b);
    return ip_a == ip_b;
}

std::string server_key(std::string_view ip, std::string_view port) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal added to
    // a temporary string.
    std::string key;
    if (auto number = parse_port(port)) key.append(1, 'n').append(std::to_string(*number));
    else key.append(1, 't').append(port);
    key.append(1, '|');
    if (auto v4 = parse_ipv4(ip)) return key.append(1, '4').append(v4->begin(), v4->end());
    if (auto v6 = parse_ipv6(ip)) return key.append(1, '6').append(v6->begin(), v6->end());
    if (is_host_name(ip)) return key.append(1, 'h').append(lowered(ip));
    return key.append(1, 't').append(ip);
}

}  // namespace address
