#pragma once
// The launcher's one console logger. Format strings use "{}" placeholders and are
// checked against their arguments when the program is built.
#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

namespace logger {

inline std::shared_ptr<spdlog::logger> g_logger;

// Creates the named colour console logger, stores it in g_logger and returns it.
std::shared_ptr<spdlog::logger> init(const char* name);

// Calls made before init() are dropped rather than crashing.
template <typename... Args>
void err(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (g_logger) g_logger->error(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (g_logger) g_logger->warn(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (g_logger) g_logger->debug(fmt, std::forward<Args>(args)...);
}

}  // namespace logger
