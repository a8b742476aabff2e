/*
 * Keeps a JSON document in memory and reads, changes or erases values by slash-separated paths
 * such as "servers/0/ip". The constructor loads the file; afterwards get(), set() and erase()
 * split a path and walk down from the root, taking a component as an index inside an array and as
 * a key inside an object. Changes reach the disk only through save(). Two flags record how loading
 * went, so that a caller can tell a missing file from an unreadable one.
 */
#include "config.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>

namespace {

// Only plain digits count, so "-1" and the empty string are refused, while "007" passes and means
// 7.
bool is_index(const std::string& component) {
    if (component.empty()) return false;
    for (char c : component)
        if (c < '0' || c > '9') return false;
    return true;
}

// The index's value, or nothing when it does not fit in 32 bits: such an index is
// past the end of any array, and must never make one grow.
std::optional<std::uint32_t> index_value(const std::string& component) {
    std::uint64_t value = 0;
    for (char c : component) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum from wrapping: "4294967295" is accepted,
        // and "4294967296" stops here.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

ConfigManager::ConfigManager(std::string filename) : m_filename(std::move(filename)), m_config(nullptr) {
    load();
}

void ConfigManager::load() {
    std::ifstream in(m_filename);
    if (!in.is_open()) {
        m_config = json::object();
        std::error_code ec;
        // A file that exists but cannot be opened is not marked missing, so it is not taken for a
        // first run. The error_code form reports a failed check without throwing.
        m_file_missing = !std::filesystem::exists(m_filename, ec);
        return;
    }
    try {
        // operator>> stops after the first complete value and ignores what follows.
        in >> m_config;
        m_is_valid = true;
    } catch (const json::exception&) {
        // A failed parse leaves an empty object, so get() still works, but m_is_valid is not set.
        m_config = json::object();
    }
}

// Leaves m_file_missing as it was, so a caller can still tell that the document began as defaults.
void ConfigManager::reset(json document) {
    m_config = std::move(document);
    m_is_valid = true;
}

// Empty components are dropped: "/a//b/" gives "a" and "b", and an empty path gives none.
std::vector<std::string> ConfigManager::splitPath(const std::string& path) const {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return components;
}

// Returns a copy, so changing the result does not change the document. A path that leads nowhere
// gives null, the same as a stored null; an empty path gives the whole document.
json ConfigManager::get(const std::string& path) const {
    const json* current = &m_config;
    for (const auto& component : splitPath(path)) {
        if (current->is_array()) {
            if (!is_index(component)) return nullptr;
            auto index = index_value(component);
            if (!index || *index >= current->size()) return nullptr;
            current = &(*current)[*index];
        } else {
            if (!current->is_object()) return nullptr;
            auto it = current->find(component);
            if (it == current->end()) return nullptr;
            current = &*it;
        }
    }
    return *current;
}

// Creates what is missing along the way, as objects and not as arrays: on an empty document,
// "servers/0" makes an object with the key "0". An empty path changes nothing.
void ConfigManager::set(const std::string& path, const json& value) {
    auto components = splitPath(path);
    json* current = &m_config;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        const bool last = i + 1 == components.size();
        if (current->is_array()) {
            if (!is_index(component)) throw std::runtime_error("Expected array index");
            auto index = index_value(component);
            // An index past the end pads the array with empty objects: index 3 in an array of one
            // element adds three.
            if (!index) throw std::out_of_range("Array index too large");
            while (current->size() <= *index) current->push_back(json::object());
            if (last) {
                (*current)[*index] = value;
                return;
            }
            current = &(*current)[*index];
        } else {
            if (current->is_null()) *current = json::object();
            // operator[] on a string, number or boolean throws the library's type error.
            if (last) {
                (*current)[component] = value;
                return;
            }
            // A scalar skips this line and throws at the next one.
            if (current->is_object() && !current->contains(component)) (*current)[component] = json::object();
            current = &(*current)[component];
        }
    }
}

bool ConfigManager::erase(const std::string& path) {
    auto components = splitPath(path);
    // An empty path would name the whole document, and eraseRecursive() needs at least one
    // component to read.
    if (components.empty()) return false;
    return eraseRecursive(m_config, components, 0);
}

bool ConfigManager::eraseRecursive(json& current, const std::vector<std::string>& components, std::size_t depth) {
    const std::string& key = components[depth];
    const bool last = depth + 1 == components.size();
    if (current.is_array()) {
        if (!is_index(key)) return false;
        auto index = index_value(key);
        if (!index || *index >= current.size()) return false;
        if (last) {
            // Later elements move down by one, so indexes a caller found earlier may now name
            // other entries.
            current.erase(static_cast<std::size_t>(*index));
            return true;
        }
        return eraseRecursive(current[*index], components, depth + 1);
    }
    if (current.is_object()) {
        auto it = current.find(key);
        if (it == current.end()) return false;
        if (last) {
            current.erase(it);
            return true;
        }
        return eraseRecursive(*it, components, depth + 1);
    }
    return false;
}

// Writes whatever is held, even the empty object left by a failed parse, so the caller must check
// validity first.
bool ConfigManager::save() const {
    std::string text;
    try {
        // The text is produced before the file is touched: invalid UTF-8 fails here.
        text = m_config.dump(4, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return false;
    }
    std::ofstream out(m_filename, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return false;
    out << text;
    return true;
}
