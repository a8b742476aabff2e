/*
 * Builds the logger that the rest of the program writes through, with a console sink and, when a
 * path is given, a rotating file sink. A file that cannot be opened does not stop the start: the
 * logger works with the console alone and says so in its first warning.
 */
#include "carvell/core/logger.hpp"

#include <string>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "carvell/core/utf8.hpp"

namespace logger {

namespace {

// The rotating file sink, or the reason it could not be opened.
struct FileSink {
    spdlog::sink_ptr sink;
    std::string problem;
};

FileSink open_file_sink(const std::filesystem::path& log_file) {
    // The sink opens its file in its constructor and throws on failure; the text of that exception
    // is kept until a logger exists to report it.
    try {
        return {std::make_shared<spdlog::sinks::rotating_file_sink_mt>(utf8::from_path(log_file), kLogFileBytes,
                                                                       kLogFilesKept),
                {}};
    } catch (const spdlog::spdlog_ex& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace

std::shared_ptr<spdlog::logger> init(const char* name, const std::filesystem::path& log_file) {
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic)};
    FileSink file;
    if (!log_file.empty()) file = open_file_sink(log_file);
    if (file.sink) sinks.push_back(file.sink);
    auto log = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    // The colour covers the part between %^ and %$, up to the name. The name becomes part of the
    // pattern, so a percent sign in it would be read as a flag.
    log->set_pattern(std::string("%^[%Y-%m-%d %H:%M:%S.%e] [%l] [th#%t] [") + name + "]%$ - %v",
                     spdlog::pattern_time_type::local);
    log->set_level(spdlog::level::debug);
    // Lines must reach the console (or a redirected file) as they are written.
    log->flush_on(spdlog::level::debug);
    g_logger = log;
    if (!file.problem.empty()) log->warn("{} cannot be written, lines go to the console only: {}",
                                         utf8::from_path(log_file), file.problem);
    return log;
}

}  // namespace logger
