// Stand-in for the Steam client: appends its command line to the file named by
// FAKE_STEAM_LOG, then starts the stand-in game (Carvell.exe beside it) and exits.
// FAKE_GAME_DELAY_MS delays the game's start; FAKE_GAME_SECONDS is how long it lives.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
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

std::string own_dir(const char* argv0) {
#ifdef _WIN32
    (void)argv0;
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(0, p.find_last_of("\\/"));
#else
    std::string p = argv0;
    auto cut = p.find_last_of('/');
    return cut == std::string::npos ? "." : p.substr(0, cut);
#endif
}

void start_game(const std::string& dir) {
    const std::string seconds = env_or("FAKE_GAME_SECONDS", "30");
#ifdef _WIN32
    std::string exe = dir + "\\Carvell.exe";
    std::string line = "\"" + exe + "\" " + seconds;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
#else
    std::string exe = dir + "/Carvell.exe";
    char* argv[] = {exe.data(), const_cast<char*>(seconds.c_str()), nullptr};
    pid_t pid;
    posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string line;
#ifdef _WIN32
    line = GetCommandLineA();
#else
    for (int i = 0; i < argc; ++i) line += (i ? "|" : "") + std::string(argv[i]);
#endif
    {
        std::ofstream log(env_or("FAKE_STEAM_LOG", "fake_steam.log"), std::ios::app | std::ios::binary);
        log << line << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env_or("FAKE_GAME_DELAY_MS", "0").c_str())));
    start_game(own_dir(argv[0]));
    return 0;
}
