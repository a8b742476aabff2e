// The console logger's line shape, and whole lines from several threads. The probe
// program logs with standard output redirected to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// The probe's console lines; with a folder, the probe's own files (the log file) go there.
std::vector<std::string> run_probe(const std::string& mode, const fs::path& files = {}, long count = 0) {
    const auto folder = make_temp_dir("carvell_log_");
    if (folder.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    const auto out = folder / (mode + ".txt");
    const std::string probe = (test_bin_dir() / "logger_probe").string();
    std::string words = mode;
    if (!files.empty()) words += " \"" + (files / "launcher.log").string() + "\" " + std::to_string(count);
    std::string command = "\"" + probe + "\" " + words + " > \"" + out.string() + "\"";
#ifdef _WIN32
    command = "\"" + command + "\"";  // cmd.exe drops the outermost pair of quotes
#endif
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> lines;
    {
        std::ifstream in(out, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return lines;
}

TEST(Logger, LineShapeWithoutColourCodes) {
    auto lines = run_probe("shape");
    ASSERT_EQ(lines.size(), 3u);
    const std::regex shape(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(debug|warning|error)\] \[th#\d+\] \[MAIN\] - (.*)$)");
    const char* levels[] = {"debug", "warning", "error"};
    const char* messages[] = {"got listing 1.2.3.4:17017 - 3/32 players, version 11", "Config version is outdated (0.9) consider updating to (1.0.0)",
                              "failed updating Kiv listing for 1.2.3.4:17017"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        EXPECT_EQ(m[1], levels[i]);
        EXPECT_EQ(m[2], messages[i]);
        EXPECT_EQ(lines[i].find('\x1b'), std::string::npos);
    }
}

TEST(Logger, LinesOfTwoThreadsNeverInterleave) {
    auto lines = run_probe("threads");
    ASSERT_EQ(lines.size(), 2000u);
    const std::regex whole(R"(^\[[^\]]+\] \[debug\] \[th#\d+\] \[MAIN\] - (poller|ui) line \d+ x{200}$)");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// Lines of 300 bytes past five files' worth: launcher.log rotates at 5 MB into
// launcher.1.log and on, keeping three; the console still gets every line.
TEST(Logger, TheLogFileRotatesKeepingThree) {
    const fs::path folder = make_temp_dir("carvell_rotate_");
    ASSERT_FALSE(folder.empty()) << "no temporary folder";
    const long count = 5 * 5 * 1024 * 1024 / 300 + 1000;
    const auto console = run_probe("rotate", folder, count);
    EXPECT_EQ(console.size(), static_cast<std::size_t>(count));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(entry.file_size(), 5u * 1024 * 1024) << names.back();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"launcher.1.log", "launcher.2.log", "launcher.3.log", "launcher.log"}));
    // The newest line is in launcher.log, and every line is whole.
    const auto current = read_lines(folder / "launcher.log");
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.back().find("line " + std::to_string(count - 1) + " "), std::string::npos) << current.back();
    const std::regex whole(R"(^\[[^\]]+\] \[debug\] \[th#\d+\] \[MAIN\] - line \d+ r{250}$)");
    for (const auto& line : read_lines(folder / "launcher.1.log")) ASSERT_TRUE(std::regex_match(line, whole)) << line;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
