// Stand-in for the game (built as Carvell.exe): lives for the seconds given as its first
// number argument (30 by default) or until killed. With FAKE_GAME_LOG set, it first
// appends its command line and working folder to that file.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FAKE_GAME_LOG"); log && *log) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
#ifdef _WIN32
        out << GetCommandLineA() << "\n";
#else
        for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
        out << "\n";
#endif
        out << std::filesystem::current_path().string() << "\n";
    }
    int seconds = 30;
    if (argc > 1 && std::atoi(argv[1]) > 0) seconds = std::atoi(argv[1]);
    if (const char* s = std::getenv("FAKE_GAME_SECONDS"); argc <= 1 && s && *s) seconds = std::atoi(s);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
