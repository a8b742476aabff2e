// The console logger's line shape, and whole lines from several threads. The probe
// program logs with standard output redirected to a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "test_paths.hpp"

namespace {

std::vector<std::string> run_probe(const std::string& mode) {
    const auto folder = make_temp_dir("carvell_log_");
    if (folder.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    const auto out = folder / (mode + ".txt");
    const std::string probe = (test_bin_dir() / "logger_probe").string();
    std::string command = "\"" + probe + "\" " + mode + " > \"" + out.string() + "\"";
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

}  // namespace
