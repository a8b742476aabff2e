// Join links: any bytes. A link read must hold only what a link may (an address the add
// dialog accepts, a port 1 to 65535, a name of well-formed UTF-8 without control
// characters, at most 64 of them), and the invite link made from it reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "carvell/core/address.hpp"
#include "carvell/core/join_link.hpp"
#include "carvell/core/utf8.hpp"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}

void check_name(std::string_view name) {
    check(utf8::is_valid(name));
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++characters) {
        const utf8::CodePoint cp = utf8::decode(name, i);
        check(cp.value >= 0x20 && !(cp.value >= 0x7f && cp.value <= 0x9f));
        i += cp.length;
    }
    check(characters <= join_link::kMaxNameCharacters);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const join_link::Parsed parsed = join_link::parse(text);
    check(parsed.link.has_value() == (parsed.problem == join_link::Problem::None));
    check(join_link::problem_text(parsed.problem) != nullptr);
    if (!parsed.link) return 0;
    const join_link::Link& link = *parsed.link;
    check(text.size() <= join_link::kMaxLinkBytes);
    check(address::parse_ipv4(link.host) || address::is_host_name(link.host));
    check(address::parse_port(link.port).has_value());
    check(link.host.find_first_of(" \"'\\@:/?#%") == std::string::npos);
    check_name(link.name);
    const auto invite = join_link::make(link.host, link.port, link.name);
    check(invite.has_value());
    const join_link::Parsed again = join_link::parse(*invite);
    check(again.link && again.link->host == link.host && again.link->name == link.name &&
          address::parse_port(again.link->port) == address::parse_port(link.port));
    return 0;
}
