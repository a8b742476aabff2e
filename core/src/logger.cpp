#include "carvell/core/logger.hpp"

#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace logger {

std::shared_ptr<spdlog::logger> init(const char* name) {
    auto log = spdlog::stdout_color_mt(name, spdlog::color_mode::automatic);
    log->set_pattern(std::string("%^[%Y-%m-%d %H:%M:%S.%e] [%l] [th#%t] [") + name + "]%$ - %v",
                     spdlog::pattern_time_type::local);
    log->set_level(spdlog::level::debug);
    // Lines must reach the console (or a redirected file) as they are written.
    log->flush_on(spdlog::level::debug);
    g_logger = log;
    return log;
}

}  // namespace logger
