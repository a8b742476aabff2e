// Stand-in for the Steam client: appends its command line (UTF-8) to the file named by
// FAKE_STEAM_LOG, then starts the stand-in game (Carvell.exe beside it) with everything
// after "-applaunch <id>" passed on unchanged, as Steam does, and exits.
// FAKE_GAME_DELAY_MS delays the game's start; FAKE_GAME_SECONDS (inherited) is how long
// the game lives.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "carvell/core/utf8.hpp"
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

#ifdef _WIN32
std::wstring own_dir() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/"));
}

// The raw text after "-applaunch <id>", leading space included.
std::wstring game_arguments(const std::wstring& line) {
    auto at = line.find(L" -applaunch ");
    if (at == std::wstring::npos) return {};
    auto end = line.find(L' ', at + 12);
    return end == std::wstring::npos ? std::wstring() : line.substr(end);
}

std::string command_line(int, char**) { return utf8::narrow(GetCommandLineW()); }

void start_game(int, char**) {
    const std::wstring exe = own_dir() + L"\\Carvell.exe";
    std::wstring line = L"\"" + exe + L"\"" + game_arguments(GetCommandLineW());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}
#else
std::string command_line(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? "|" : "") + std::string(argv[i]);
    return line;
}

void start_game(int argc, char** argv) {
    std::string self = argv[0];
    auto cut = self.find_last_of('/');
    std::string exe = (cut == std::string::npos ? "." : self.substr(0, cut)) + "/Carvell.exe";
    std::vector<char*> words{exe.data()};
    for (int i = 3; i < argc; ++i) words.push_back(argv[i]);  // after -applaunch <id>
    words.push_back(nullptr);
    pid_t pid;
    posix_spawn(&pid, exe.c_str(), nullptr, nullptr, words.data(), environ);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    {
        std::ofstream log(env_or("FAKE_STEAM_LOG", "fake_steam.log"), std::ios::app | std::ios::binary);
        log << command_line(argc, argv) << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env_or("FAKE_GAME_DELAY_MS", "0").c_str())));
    start_game(argc, argv);
    return 0;
}
