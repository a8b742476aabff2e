#pragma once
// The server side of the Kiv listing protocol as pure byte building and checking.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

struct ServerInfo {
    std::string name = "Carvell server";
    std::string description;
    std::string news;
    std::vector<unsigned char> icon;
    std::uint16_t players = 0;
    std::uint16_t max_players = 32;
    std::uint32_t version = 11;
    std::string netver = "1.0";
};

std::vector<unsigned char> first_message(const ServerInfo& info, bool tls);
std::vector<unsigned char> listing_message(const ServerInfo& info);

// The request a client must send after the first message (for validation).
std::vector<unsigned char> expected_request(const ServerInfo& info);
// Empty when the request is the expected one, else what is wrong with it.
std::string check_request(const ServerInfo& info, const std::vector<unsigned char>& request);

}  // namespace kiv
