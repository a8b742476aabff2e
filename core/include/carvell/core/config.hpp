#pragma once
// A JSON document read from one file and addressed by slash-separated paths whose
// numeric components index arrays (servers/3/account/username).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

// Documents nest at most this many containers deep. The JSON library copies, compares
// and writes values recursively, so a deeper hand-edited file would overflow the stack.
inline constexpr std::size_t kMaxConfigDepth = 128;
// A larger file is refused at start and left as it is: reading, parsing and checking it
// would hold up the window for long, and no list of servers needs that much.
inline constexpr std::uint64_t kMaxConfigBytes = 16 * 1024 * 1024;

class ConfigManager {
public:
    explicit ConfigManager(std::string filename);
    ~ConfigManager() = default;

    // A copy of the value at path, or null. The empty path gives the whole document.
    json get(const std::string& path) const;
    // Stores a copy of value at path, creating objects on the way. Throws
    // std::runtime_error ("Expected array index", or "Too deeply nested" when the
    // document would nest deeper than kMaxConfigDepth) or the JSON library's type error.
    void set(const std::string& path, const json& value);
    // True when something was removed.
    bool erase(const std::string& path);
    // Replaces the file with the document's text in one step; false when the text could
    // not be produced or written, and then the file is as it was and lastError() says why.
    bool save() const;
    // Asked before every save: a reason refuses the save (lastError() then says it), and
    // the file is not touched. The launcher checks that its lock is still its own.
    void set_save_check(std::function<std::optional<std::string>()> check) { m_save_check = std::move(check); }
    // What the file held that the document cannot write back as it was (a key twice, a
    // number past 64-bit integers or doubles), in words; empty when it keeps everything.
    // The file as read is then copied aside once, before the first save replaces it.
    const std::vector<std::string>& unkept() const { return m_unkept; }
    // The name of that copy: set when it has been made.
    const std::string& kept_copy() const { return m_kept_copy; }
    // The copy's name for a save at utc_stamp ("20261218-044500").
    std::string copy_name(const std::string& utc_stamp) const { return m_filename + ".unreadable-" + utc_stamp; }
    // Why the last load or save failed; empty after success.
    const std::string& lastError() const { return m_last_error; }

    bool is_valid() const { return m_is_valid; }
    // True when the file did not exist at construction (as opposed to being unreadable).
    bool file_missing() const { return m_file_missing; }
    // True when the file was read but this user may not replace it (mode 0444, a
    // read-only mount): it is then never written.
    bool read_only() const { return m_read_only; }
    const std::string& filename() const { return m_filename; }
    // Replaces the document and makes it valid. Used only to start a missing file from
    // defaults, so that what the user adds in this run is written at exit.
    void reset(json document);

private:
    void load();
    std::vector<std::string> splitPath(const std::string& path) const;
    bool eraseRecursive(json& current, const std::vector<std::string>& components, std::size_t depth);

    std::string m_filename;
    json m_config;
    bool m_is_valid = false;
    bool m_file_missing = false;
    bool m_read_only = false;
    bool keep_original_aside() const;

    mutable std::string m_last_error;
    std::vector<std::string> m_unkept;
    std::string m_original;
    mutable std::string m_kept_copy;
    std::function<std::optional<std::string>()> m_save_check;
};
