#pragma once
// Where the running test binary is (its stand-ins and probes sit beside it), and reading
// what they wrote.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

inline std::filesystem::path test_bin_dir() {
#ifdef _WIN32
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
#else
    return std::filesystem::canonical("/proc/self/exe").parent_path();
#endif
}

// The lines of a text file, without line-end characters.
inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A new folder of the caller's own in the system's temporary folder, or an empty path;
// the caller removes it.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
#ifdef _WIN32
    const auto base = std::filesystem::temp_directory_path();
    const std::string stem = prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    for (unsigned n = 0; n < 1000; ++n) {
        std::error_code error;
        const auto dir = base / (stem + "-" + std::to_string(n));
        if (std::filesystem::create_directory(dir, error)) return dir;
        if (error) break;
    }
    return {};
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
#endif
}
