#include "carvell/core/address.hpp"

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // inet_pton
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>

namespace address {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A decimal number without leading zeros, at most max.
std::optional<unsigned> strict_decimal(std::string_view text, unsigned max) {
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// A label the C library's inet_aton reads as a number: decimal, octal (leading 0) or
// hexadecimal (0x).
bool is_numeric_label(std::string_view label) {
    if (label.empty()) return false;
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        for (char c : label.substr(2))
            if (!is_hex_digit(c)) return false;
        return true;
    }
    for (char c : label)
        if (!is_digit(c)) return false;
    return true;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    if (!out.empty() && out.back() == '.') out.pop_back();  // the root's dot
    return out;
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    Ipv4 bytes{};
    std::size_t start = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.', start) : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto value = strict_decimal(text.substr(start, dot - start), 255);
        if (!value) return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(*value);
        start = dot + 1;
    }
    // The system's own reader of the dotted form agrees, byte for byte.
    char copy[16] = {};
    if (text.size() >= sizeof copy) return std::nullopt;
    std::memcpy(copy, text.data(), text.size());
    in_addr parsed{};
    if (inet_pton(AF_INET, copy, &parsed) != 1 || std::memcmp(&parsed, bytes.data(), 4) != 0) return std::nullopt;
    return bytes;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    auto value = strict_decimal(text, 65535);
    if (!value || *value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

bool is_host_name(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    bool all_numeric = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        const std::string_view label = text.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!is_letter(c) && !is_digit(c) && c != '-') return false;
        if (!is_numeric_label(label)) all_numeric = false;
        start = dot + 1;
    }
    // Every label a number: the resolver would read it as an address in its own way.
    return !all_numeric;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    char copy[64] = {};
    if (text.empty() || text.size() >= sizeof copy || text.find(':') == std::string_view::npos) return std::nullopt;
    std::memcpy(copy, text.data(), text.size());
    Ipv6 bytes{};
    if (inet_pton(AF_INET6, copy, bytes.data()) != 1) return std::nullopt;
    return bytes;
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
    const bool ports_match = (number_a && number_b) ? *number_a == *number_b : port_a == port_b;
    if (!ports_match) return false;
    auto v4_a = parse_ipv4(ip_a), v4_b = parse_ipv4(ip_b);
    if (v4_a && v4_b) return *v4_a == *v4_b;
    auto v6_a = parse_ipv6(ip_a), v6_b = parse_ipv6(ip_b);
    if (v6_a && v6_b) return *v6_a == *v6_b;
    if (is_host_name(ip_a) && is_host_name(ip_b)) return lowered(ip_a) == lowered(ip_b);
    return ip_a == ip_b;
}

}  // namespace address
