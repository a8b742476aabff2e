#include "carvell/core/config.hpp"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <set>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "carvell/core/platform/files.hpp"
#include "carvell/core/utf8.hpp"

namespace {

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
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// How far past the end of an array set may write (the gap fills with empty objects).
constexpr std::size_t kMaxArrayGap = 1024;

// True when the first JSON value of text may nest more than limit containers deep.
// Checked on the raw text, before the parser builds anything that would later be walked
// recursively. Brackets inside strings do not count. Any other byte (a byte-order mark,
// a stray character) is passed over rather than ending the scan: the parser may skip
// it and go on, so stopping there would hide the nesting behind it. Only the end of
// the first container ends the scan early; the count can only err towards refusing.
bool text_nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '{':
            case '[':
                if (++depth > limit) return true;
                break;
            case '}':
            case ']':
                if (depth == 0) break;  // malformed; the parser will say so
                if (--depth == 0) return false;  // the first value ends here
                break;
            default: break;
        }
    }
    return false;
}

// How many containers deep value nests (0 for a scalar), counted without recursion and
// only up to limit + 1.
std::size_t nesting_depth(const json& value, std::size_t limit) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [current, above] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        const std::size_t level = above + 1;
        if (level > deepest) deepest = level;
        if (deepest > limit) return deepest;
        for (const auto& child : *current)
            if (child.is_structured()) pending.emplace_back(&child, level);
    }
    return deepest;
}

// Finds what a parsed document cannot write back as the file had it: a key given twice
// in one object (the parser keeps the last), an integer past 64 bits or a number past a
// double's range or precision (written back rounded, or as null). A few findings are enough
// to say so; the scan stops noting after that.
class LossFinder : public nlohmann::json_sax<json> {
public:
    std::vector<std::string> found;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t value, const string_t& text) override {
        if (!std::isfinite(value)) note("the number " + shortened(text) + " is too large");
        else if (text.find_first_of(".eE") == std::string::npos) note("the number " + shortened(text) + " is beyond 64-bit integers");
        else if (significant_digits(text) > 17) note("the number " + shortened(text) + " has more digits than are kept");
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        m_keys.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (!m_keys.empty() && !m_keys.back().insert(name).second) note("the key \"" + shortened(name) + "\" appears twice");
        return true;
    }
    bool end_object() override {
        if (!m_keys.empty()) m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr std::size_t kMaxNotes = 3;
    static constexpr std::size_t kMaxQuoted = 40;
    std::vector<std::set<std::string>> m_keys;

    void note(std::string what) {
        if (found.size() < kMaxNotes) found.push_back(std::move(what));
    }
    static std::string shortened(const std::string& text) {
        return text.size() <= kMaxQuoted ? text : utf8::replace_invalid(text.substr(0, kMaxQuoted)) + "...";
    }
    static std::size_t significant_digits(const std::string& text) {
        std::size_t digits = 0;
        bool leading = true;
        for (char c : text) {
            if (c == 'e' || c == 'E') break;
            if (c < '0' || c > '9') continue;
            if (leading && c == '0') continue;
            leading = false;
            ++digits;
        }
        return digits;
    }
};

std::vector<std::string> what_cannot_be_kept(const std::string& text) {
    LossFinder finder;
    json::sax_parse(text, &finder, json::input_format_t::json, false);
    return std::move(finder.found);
}

// The time now in UTC as YYYYMMDD-HHMMSS: names made from it sort by date.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

}  // namespace

ConfigManager::ConfigManager(std::string filename) : m_filename(std::move(filename)), m_config(nullptr) {
    load();
}

void ConfigManager::load() {
    m_config = json::object();
    auto file = files::read_all(m_filename, kMaxConfigBytes);
    if (!file.opened) {
        m_file_missing = file.missing;
        m_last_error = file.missing            ? "the file does not exist"
                       : !file.refused.empty() ? file.refused
                                               : "the file cannot be opened";
        return;
    }
    m_read_only = file.read_only;
    if (text_nests_deeper_than(file.bytes, kMaxConfigDepth)) {
        m_last_error = "it nests more than " + std::to_string(kMaxConfigDepth) + " levels deep";
        return;
    }
    m_unkept = what_cannot_be_kept(file.bytes);
    if (!m_unkept.empty()) m_original = file.bytes;
    std::istringstream in(std::move(file.bytes));
    try {
        // operator>> stops after the first complete value and ignores what follows.
        json parsed;
        in >> parsed;
        // The text scan already bounds this; the parsed document is checked as well,
        // without recursion, because everything after loading walks it recursively.
        if (nesting_depth(parsed, kMaxConfigDepth) > kMaxConfigDepth) {
            m_last_error = "it nests more than " + std::to_string(kMaxConfigDepth) + " levels deep";
            return;
        }
        m_config = std::move(parsed);
        m_is_valid = true;
        m_last_error.clear();
    } catch (const json::exception& e) {
        m_last_error = e.what();
    }
}

void ConfigManager::reset(json document) {
    m_config = std::move(document);
    m_is_valid = true;
}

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

void ConfigManager::set(const std::string& path, const json& value) {
    auto components = splitPath(path);
    if (components.empty()) return;
    // The value ends up inside one container per component.
    if (components.size() > kMaxConfigDepth ||
        nesting_depth(value, kMaxConfigDepth) > kMaxConfigDepth - components.size())
        throw std::runtime_error("Too deeply nested");
    json* current = &m_config;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        const bool last = i + 1 == components.size();
        if (current->is_array()) {
            if (!is_index(component)) throw std::runtime_error("Expected array index");
            auto index = index_value(component);
            // Callers write at most one past the end; a far index would fill memory
            // with empty objects.
            if (!index || *index > current->size() + kMaxArrayGap) throw std::out_of_range("Array index too large");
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
            if (current->is_object() && !current->contains(component)) (*current)[component] = json::object();
            current = &(*current)[component];
        }
    }
}

bool ConfigManager::erase(const std::string& path) {
    auto components = splitPath(path);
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

bool ConfigManager::save() const {
    // Writing recurses once per level, and each line is indented by its depth: a bounded
    // depth keeps both the stack and the text's size linear in the document.
    if (nesting_depth(m_config, kMaxConfigDepth) > kMaxConfigDepth) {
        m_last_error = "the document nests more than " + std::to_string(kMaxConfigDepth) + " levels deep";
        return false;
    }
    std::string text;
    try {
        // The text is produced before the file is touched: invalid UTF-8 fails here.
        text = m_config.dump(4, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        m_last_error = std::string("the document cannot be written as text: ") + e.what();
        return false;
    }
    if (m_save_check) {
        if (auto refused = m_save_check()) {
            m_last_error = std::move(*refused);
            return false;
        }
    }
    if (!keep_original_aside()) return false;
    if (auto failure = files::replace_contents(m_filename, text)) {
        m_last_error = std::move(*failure);
        return false;
    }
    m_last_error.clear();
    return true;
}

// The file as read, copied once beside it before the first save would lose part of it.
// False (and the save refused) when the copy cannot be made.
bool ConfigManager::keep_original_aside() const {
    if (m_unkept.empty() || !m_kept_copy.empty()) return true;
    const std::string stamp = utc_stamp();
    std::string name = copy_name(stamp);
    std::error_code error;
    for (int n = 2; std::filesystem::exists(utf8::to_path(name), error) && n < 100; ++n)
        name = copy_name(stamp + "-" + std::to_string(n));
    std::ofstream out(utf8::to_path(name), std::ios::binary | std::ios::trunc);
    out.write(m_original.data(), static_cast<std::streamsize>(m_original.size()));
    out.close();
    if (!out) {
        std::filesystem::remove(utf8::to_path(name), error);
        m_last_error = "the file holds what the launcher cannot write back as it was, and no copy of it could be made";
        return false;
    }
    m_kept_copy = name;
    return true;
}
