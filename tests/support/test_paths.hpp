#pragma once
// The folder of the running test binary (its stand-ins and probes sit beside it).
#include <filesystem>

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
