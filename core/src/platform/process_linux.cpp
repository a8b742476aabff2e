// Process calls of the game launcher on Linux. The game runs under Proton with a
// Windows path, so it is recognised by its exact command name or the base name of its
// first command-line word, among the player's own processes.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "carvell/core/logger.hpp"
#include "carvell/core/platform/process.hpp"
#include "carvell/core/utf8.hpp"

extern char** environ;

namespace platform {

namespace {

std::filesystem::path find_steam_client(const std::filesystem::path& steam_dir) {
    if (steam_dir.empty()) return "steam";
    for (const char* name : {"steam", "steam.sh"}) {
        std::error_code ec;
        auto candidate = steam_dir / name;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return steam_dir / "steam";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_zombie(const std::string& proc_dir) {
    // The state follows the command name, which is in parentheses and may hold spaces.
    std::string stat = read_file(proc_dir + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The kernel keeps at most 15 bytes of a command name.
constexpr std::size_t kCommNameMax = 15;

// The exact name, not a part of it: "MyCarvell.exe" or "Carvell.exe.bak" is not the game.
bool process_matches(const std::string& proc_dir, const std::string& name) {
    std::string comm = read_file(proc_dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (name.size() <= kCommNameMax && comm == name) return true;
    std::string cmdline = read_file(proc_dir + "/cmdline");
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    return executable_base_name(first) == name;
}

// Only the player's own processes are candidates: STOP must never reach anyone else's.
bool owned_by_us(const std::string& proc_dir) {
    struct stat info {};
    return ::stat(proc_dir.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// Through syscall(): the C library's own wrappers are newer than the oldest glibc the
// package runs on. The numbers are the same on every architecture we build for.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

int pidfd_open(GamePID pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)); }

int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

bool is_game_process(const std::string& dir, const std::string& name) {
    return owned_by_us(dir) && process_matches(dir, name) && !is_zombie(dir);
}

}  // namespace

void HeldProcess::release() {
    if (m_handle != kNone) ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

bool has_exited(const HeldProcess& process) {
    if (!process.valid()) return true;
    // A pidfd turns readable when its process ends.
    pollfd entry{static_cast<int>(process.handle()), POLLIN, 0};
    return ::poll(&entry, 1, 0) != 0;
}

HeldProcess hold_process(const std::string& name) {
    const GamePID pid = find_process(name);
    if (pid == 0) return {};
    const int fd = pidfd_open(pid);
    if (fd < 0) return {};
    HeldProcess held(pid, fd);
    // The id may have changed hands between the scan and pidfd_open: the process behind the
    // pidfd still running after the check means the check read that very process.
    if (!is_game_process("/proc/" + std::to_string(pid), name) || has_exited(held)) return {};
    return held;
}

KillResult terminate_process(const HeldProcess& process) {
    KillResult result;
    if (!process.valid()) return result;
    if (pidfd_send_signal(static_cast<int>(process.handle()), SIGKILL) == 0) {
        result.opened = result.terminated = true;
    } else if (errno != ESRCH) {
        result.opened = true;
        result.error = static_cast<unsigned long>(errno);
    }
    return result;
}

SpawnResult start_steam(const std::filesystem::path& steam_dir, int app_id, const std::vector<std::string>& args) {
    const auto client = find_steam_client(steam_dir);
    auto words = build_steam_argv(client.string(), app_id, args);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int rc = steam_dir.empty() ? posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ)
                               : posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return {false, static_cast<unsigned long>(rc)};
    // Nothing waits on the Steam client, but it must not linger as a zombie.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return {true, 0};
}

GamePID find_process(const std::string& name) {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    GamePID best = 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (pid == 0 || *end != '\0') continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (!is_game_process(dir, name)) continue;
        if (best == 0 || pid < best) best = static_cast<GamePID>(pid);
    }
    closedir(proc);
    return best;
}

KillResult terminate_process(GamePID pid) {
    KillResult result;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
        result.opened = result.terminated = true;
    } else if (errno != ESRCH) {
        result.opened = true;
        result.error = static_cast<unsigned long>(errno);
    }
    return result;
}

std::filesystem::path detect_steam_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    for (const char* relative : {".steam/steam", ".local/share/Steam"}) {
        std::error_code ec;
        auto dir = std::filesystem::path(home) / relative;
        if (!std::filesystem::is_directory(dir, ec)) continue;
        // The folder is stored as JSON text, which holds UTF-8 only.
        if (!utf8::is_valid(dir.native())) {
            logger::warn("Steam folder under HOME is not valid UTF-8 text; not used");
            return {};
        }
        return dir;
    }
    return {};
}

}  // namespace platform

// The system's words for an error code, for the window.
#include <system_error>

namespace platform {

std::string system_error_text(unsigned long code) {
    return std::error_code(static_cast<int>(code), std::generic_category()).message();
}

}  // namespace platform
