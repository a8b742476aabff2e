// Start-up as a player sees it: from spawning a program to its first presented frame,
// for the launcher and for a bare GLFW + Dear ImGui window, each in fresh processes,
// taken in turns (median of several). The clock stops in a preloaded probe at the first
// buffer swap; the programs themselves are unchanged.
// usage: bench_start_up [RUNS [LAUNCHER BARE_WINDOW PROBE]]   (under Xvfb or a display)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

double monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A folder like a player's: a short list, the launcher's data beside it.
std::string make_player_folder() {
    char pattern[] = "/tmp/carvell-start-up.XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return {};
    std::ofstream(std::string(folder) + "/launcher.config.json")
        << R"({"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[)"
           R"({"name":"Carvell EU","ip":"127.0.0.1","port":"9"},{"name":"한국 서버 🎮","ip":"127.0.0.1","port":"9"},)"
           R"({"name":"Local","ip":"127.0.0.1","port":"9"}],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"})";
    return folder;
}

// Milliseconds from spawn to the first presented frame; negative when it never came.
double time_first_frame(const std::string& program, const std::string& probe, const std::string& folder) {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("LD_PRELOAD=" + probe);
    env_text.push_back("CARVELL_PROBE_FD=" + std::to_string(out[1]));
    env_text.push_back("XDG_DATA_HOME=" + folder + "/data");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The launcher keeps its list in the working folder.
    const std::string chdir_to = folder;
    std::vector<char> path(program.begin(), program.end());
    path.push_back('\0');
    char* argv[] = {path.data(), nullptr};
    const std::string cwd_before = [] {
        char buffer[4096];
        return std::string(getcwd(buffer, sizeof buffer) ? buffer : ".");
    }();
    if (chdir(chdir_to.c_str()) != 0) return -1;
    const double start = monotonic_ms();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.data(), &actions, nullptr, argv, env.data());
    if (chdir(cwd_before.c_str()) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (failed) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double presented = 0;
    if (std::sscanf(text.c_str(), "first-frame %lf", &presented) != 1) return -1;
    return presented - start;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const bool named = argc > 4;
    const std::string launcher = named ? argv[2] : CARVELL_LAUNCHER;
    const std::string bare = named ? argv[3] : CARVELL_BARE_WINDOW;
    const std::string probe = named ? argv[4] : CARVELL_PROBE;
    const std::string folder = make_player_folder();
    if (folder.empty()) return 1;
    // One of each first, so the page cache is warm for both, as for a player's second start.
    time_first_frame(launcher, probe, folder);
    time_first_frame(bare, probe, folder);
    std::vector<double> launcher_ms, bare_ms;
    for (int i = 0; i < runs; ++i) {
        launcher_ms.push_back(time_first_frame(launcher, probe, folder));
        bare_ms.push_back(time_first_frame(bare, probe, folder));
    }
    std::system(("rm -rf '" + folder + "'").c_str());
    if (std::count_if(launcher_ms.begin(), launcher_ms.end(), [](double v) { return v < 0; }) ||
        std::count_if(bare_ms.begin(), bare_ms.end(), [](double v) { return v < 0; })) {
        std::fprintf(stderr, "a program never presented a frame\n");
        return 1;
    }
    const double l = median(launcher_ms), b = median(bare_ms);
    std::printf("start-up to first presented frame, spawn to swap (median of %d): launcher %.0f ms, bare window %.0f ms, "
                "ratio %.2fx\n",
                runs, l, b, l / b);
    return 0;
}
