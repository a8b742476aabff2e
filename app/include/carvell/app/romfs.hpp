#pragma once
// Files of assets/, fonts/ and locales/ compiled into the program, found by their
// relative path ("fonts/JetBrainsMono.ttf").
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace romfs {

class Resource {
public:
    Resource(const std::byte* data, std::size_t size) : m_data(data), m_size(size) {}
    const std::byte* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::span<const std::byte> span() const { return {m_data, m_size}; }

private:
    const std::byte* m_data;
    std::size_t m_size;
};

// The resource at path; throws std::invalid_argument for a path not in the set.
Resource get(std::string_view path);
bool exists(std::string_view path);
std::vector<std::string> list();

}  // namespace romfs
