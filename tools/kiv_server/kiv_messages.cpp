/*
 * Builds the two messages a server sends, as raw bytes, and checks the request a client answers
 * with. Each message starts as four zero bytes and a type byte, gets its fields appended, and has
 * its size filled in last. The request isn't parsed: the kivlist functions build the right one
 * from the same ServerInfo, and the bytes are compared.
 */
#include "kiv_messages.hpp"

#include "kivlist.h"

namespace kiv {

namespace {
// Low byte first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_string(std::vector<unsigned char>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
// Call it last, on a message that began with four spare bytes; the size counts those too.
void set_size(std::vector<unsigned char>& msg) {
    auto size = static_cast<std::uint32_t>(msg.size());
    for (int i = 0; i < 4; ++i) msg[static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
}
}  // namespace

std::vector<unsigned char> first_message(const ServerInfo& info, bool tls) {
    std::vector<unsigned char> msg(4, 0);
    msg.push_back(1);
    msg.push_back(tls ? 1 : 0);
    put_u32(msg, info.version);
    put_string(msg, info.netver);
    set_size(msg);
    return msg;
}

std::vector<unsigned char> listing_message(const ServerInfo& info) {
    std::vector<unsigned char> msg(4, 0);
    msg.push_back(2);
    put_string(msg, info.name);
    put_string(msg, info.description);
    put_string(msg, info.news);
    // The icon needs a length because its bytes may include zeros.
    put_u32(msg, static_cast<std::uint32_t>(info.icon.size()));
    msg.insert(msg.end(), info.icon.begin(), info.icon.end());
    put_u16(msg, info.players);
    put_u16(msg, info.max_players);
    set_size(msg);
    return msg;
}

std::vector<unsigned char> expected_request(const ServerInfo& info) {
    kiv_listing first{};
    auto msg = first_message(info, false);
    kivCheckFirst(msg.data(), msg.size(), &first);
    std::vector<unsigned char> out(64);
    out.resize(kivBuildRequest(&first, out.data()));
    return out;
}

std::string check_request(const ServerInfo& info, const std::vector<unsigned char>& request) {
    // Four size bytes plus the type; this must precede the read of request[4].
    if (request.size() < 5) return "request too short";
    if (request[4] != 0) return "request has type " + std::to_string(request[4]) + ", expected 0";
    if (request != expected_request(info)) return "request does not repeat this server's version and network version";
    return {};
}

}  // namespace kiv
