// Fuzz target for the configuration store. The input is a file's text, then, after a
// NUL byte, operations separated by NUL bytes: "g<path>" gets, "e<path>" erases,
// "s<path>=<value>" sets (the value as JSON when it parses, else as a string). Then the
// document is saved and read back, and must come back as it was written.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "carvell/core/config.hpp"

namespace {

std::string g_file;
std::filesystem::path g_folder;

void remove_folder() {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

void run_operation(ConfigManager& store, std::string_view op) {
    if (op.empty()) return;
    const char kind = op[0];
    op.remove_prefix(1);
    if (kind == 'g') {
        (void)store.get(std::string(op)).dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (kind == 'e') {
        store.erase(std::string(op));
    } else if (kind == 's') {
        const auto equals = op.find('=');
        const std::string path(op.substr(0, equals));
        const std::string text(equals == std::string_view::npos ? std::string_view() : op.substr(equals + 1));
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) value = text;
        try {
            store.set(path, value);
        } catch (const std::exception&) {
            // Refusals (array index, type, depth) leave a usable document.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A memory-backed folder where there is one: every run saves, and saving syncs.
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    auto folder = base / ("carvell_fuzz_config_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    g_folder = folder;
    std::atexit(remove_folder);
    g_file = (folder / "launcher.config.json").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    {
        std::ofstream(g_file, std::ios::binary | std::ios::trunc) << input.substr(0, split);
    }
    ConfigManager store(g_file);
    if (split != std::string_view::npos) {
        std::string_view ops = input.substr(split + 1);
        while (!ops.empty()) {
            const auto end = ops.find('\0');
            run_operation(store, ops.substr(0, end));
            if (end == std::string_view::npos) break;
            ops.remove_prefix(end + 1);
        }
    }
    const std::string held = store.get("").dump(-1, ' ', false, json::error_handler_t::replace);
    if (store.save()) {
        ConfigManager reread(g_file);
        if (!reread.is_valid()) abort();
        if (reread.get("").dump(-1, ' ', false, json::error_handler_t::replace) != held) abort();
    }
    return 0;
}
