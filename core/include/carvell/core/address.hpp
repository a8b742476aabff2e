#pragma once
// Server addresses and ports as the player types them and the file holds them. One
// reading for every place, so the server shown is the server reached: an IPv4 address is
// dotted decimal only (no octal, hex or short forms, which the system's resolver would
// otherwise accept), a port is decimal 1 to 65535 (no leading zeros, nothing the
// resolver would wrap into range), and a host name is one the resolver can only look up.
// The rules themselves are kivlist's (kivParsePort, kivParseIPv4, ...), so the listing
// client and the launcher cannot drift apart; these are their C++ faces.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace address {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// Four decimal numbers 0 to 255 joined by dots, without leading zeros or anything else.
std::optional<Ipv4> parse_ipv4(std::string_view text);
// An IPv6 address in its text form, bare or in brackets ("[::1]"), without a zone.
std::optional<Ipv6> parse_ipv6(std::string_view text);
// Decimal 1 to 65535, without sign, leading zeros, spaces or anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);
// A DNS host name (letters, digits and hyphens in dot-separated labels of at most 63
// characters, 253 in all) that no resolver could take for a numeric address.
bool is_host_name(std::string_view text);

// True for an IPv6 address (see parse_ipv6): a server the listing client cannot reach.
bool is_ipv6(std::string_view text);
// Why a server at this address is never polled ("IPv6 addresses are not supported"), or
// nothing when it can be.
std::optional<std::string> unsupported_reason(std::string_view text);

// Why text cannot be a server's address (a dotted decimal IPv4 address, an IPv6 address
// or a host name), or nothing when it can.
std::optional<std::string> host_problem(std::string_view text);
std::optional<std::string> port_problem(std::string_view text);

// True when both name the same server: the same IPv4 address or the same host name
// (letter case aside), the same IPv6 address, and the same port number. Texts that do not parse are compared
// as they are.
bool same_server(std::string_view ip_a, std::string_view port_a, std::string_view ip_b, std::string_view port_b);
// One text per server: two addresses and ports give the same key exactly when
// same_server says they name the same server, so a hash of it finds duplicates at once.
std::string server_key(std::string_view ip, std::string_view port);

}  // namespace address
