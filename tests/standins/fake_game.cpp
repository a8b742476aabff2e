// Stand-in for the game (built as Carvell.exe): lives for the seconds given as its first
// argument when that is a number, else FAKE_GAME_SECONDS, else 30, or until killed. With
// FAKE_GAME_LOG set, it first appends three lines to that file, all UTF-8: its command
// line as the system hands it over, its working folder, and its argument words after the
// program name joined by '|' (as the game's own parser would split them).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "carvell/core/utf8.hpp"
#endif

namespace {

struct Received {
    std::string line, folder;
    std::vector<std::string> words;  // after the program name
};

Received received(int argc, char** argv) {
    Received r;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    r.line = utf8::narrow(GetCommandLineW());
    r.folder = utf8::narrow(std::filesystem::current_path().wstring());
    int count = 0;
    if (wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) r.words.push_back(utf8::narrow(words[i]));
        LocalFree(words);
    }
#else
    for (int i = 0; i < argc; ++i) r.line += (i ? " " : "") + std::string(argv[i]);
    r.folder = std::filesystem::current_path().string();
    for (int i = 1; i < argc; ++i) r.words.push_back(argv[i]);
#endif
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const Received r = received(argc, argv);
    if (const char* log = std::getenv("FAKE_GAME_LOG"); log && *log) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        std::string words;
        for (const auto& w : r.words) words += (words.empty() ? "" : "|") + w;
        out << r.line << "\n" << r.folder << "\n" << words << "\n";
    }
    int seconds = 30;
    if (const char* s = std::getenv("FAKE_GAME_SECONDS"); s && std::atoi(s) > 0) seconds = std::atoi(s);
    if (argc > 1 && std::atoi(argv[1]) > 0) seconds = std::atoi(argv[1]);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
