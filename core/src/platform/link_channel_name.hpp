#pragma once
// The part of the channel's name that says which list it serves, shared by both OSes.
#include <cstdint>
#include <string>
#include <string_view>

namespace link_channel {

// 16 hex digits of a 64-bit FNV-1a hash of the text: short enough for a socket's path,
// and two lists' paths do not meet by chance.
inline std::string channel_key(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) key[static_cast<std::size_t>(i)] = kHex[hash & 0xf];
    return key;
}

}  // namespace link_channel
