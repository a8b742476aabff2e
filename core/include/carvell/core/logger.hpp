#pragma once
// The launcher's one console logger. Format strings use "{}" placeholders and are
// checked against their arguments when the program is built.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace logger {

inline std::shared_ptr<spdlog::logger> g_logger;

// A log file grows to this size, then becomes NAME.1.EXT (the older ones move up one);
// this many older files are kept.
inline constexpr std::size_t kLogFileBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kLogFilesKept = 3;

// Creates the named colour console logger, stores it in g_logger and returns it. With a
// log file, every line also goes to that file, which rotates as above; a file that cannot
// be opened leaves the console alone, with a line saying why.
std::shared_ptr<spdlog::logger> init(const char* name, const std::filesystem::path& log_file = {});

namespace detail {

struct HeldLine {
    spdlog::level::level_enum level;
    std::string text;
};

// Set while a HoldLines is alive on this thread.
inline thread_local std::vector<HeldLine>* t_held_lines = nullptr;

template <typename... Args>
void log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (!g_logger || !g_logger->should_log(level)) return;
    if (t_held_lines)
        t_held_lines->push_back({level, fmt::format(fmt, std::forward<Args>(args)...)});
    else
        g_logger->log(level, fmt, std::forward<Args>(args)...);
}

}  // namespace detail

// While one is alive, this thread's lines are kept and written, in order, when it ends:
// a console can block its writer, and the UI thread must not wait on it while it holds
// g_servers_mutex. Declare it before the lock, so the lines go out after the unlock.
class HoldLines {
public:
    HoldLines() : m_outer(detail::t_held_lines == nullptr) {
        if (m_outer) detail::t_held_lines = &m_lines;
    }
    ~HoldLines() {
        if (!m_outer) return;
        detail::t_held_lines = nullptr;
        if (g_logger)
            for (const detail::HeldLine& line : m_lines) g_logger->log(line.level, "{}", line.text);
    }
    HoldLines(const HoldLines&) = delete;
    HoldLines& operator=(const HoldLines&) = delete;

private:
    bool m_outer;
    std::vector<detail::HeldLine> m_lines;
};

// Calls made before init() are dropped rather than crashing.
template <typename... Args>
void err(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    detail::log(spdlog::level::err, fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    detail::log(spdlog::level::warn, fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    detail::log(spdlog::level::info, fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    detail::log(spdlog::level::debug, fmt, std::forward<Args>(args)...);
}

}  // namespace logger
