#pragma once
// Starting the game through the Steam client and following the game's process.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using GamePID = std::uint32_t;

class SteamGameLauncher {
public:
    SteamGameLauncher(int app_id, std::string game_name);
    // Stops and joins every monitor thread; never touches the game.
    ~SteamGameLauncher();
    SteamGameLauncher(const SteamGameLauncher&) = delete;
    SteamGameLauncher& operator=(const SteamGameLauncher&) = delete;

    // Starts the Steam client with -applaunch, the app id and args, then a monitor thread.
    void run(const std::vector<std::string>& args);
    void killGame();
    // The system's error code of the last run that could not start Steam; nothing
    // after a run that did.
    std::optional<unsigned long> lastRunError() const;
    bool isRunning() const { return m_game_running.load(std::memory_order_seq_cst); }
    GamePID pid() const { return m_game_pid.load(); }

    // Poll intervals of the monitor (waiting for the game, then while it runs).
    void setPollIntervals(std::chrono::milliseconds waiting, std::chrono::milliseconds running);

private:
    GamePID findProcess(const std::string& name);
    void monitor();
    // Sleeps for d; false when the launcher is being destroyed.
    bool sleepFor(std::chrono::milliseconds d);
    void reapFinishedMonitors();

    struct Monitor {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    int m_app_id;
    std::string m_game_name;
    std::atomic<bool> m_game_running{false};
    std::atomic<GamePID> m_game_pid{0};
    std::atomic<unsigned long> m_last_run_error{0};  // 0: the last run started Steam

    std::chrono::milliseconds m_wait_poll{300};
    std::chrono::milliseconds m_run_poll{1000};
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cv;
    bool m_stop = false;
    std::list<Monitor> m_monitors;
};

namespace platform {

struct SpawnResult {
    bool ok = false;
    unsigned long error = 0;  // the system's error code when !ok
};

struct KillResult {
    bool opened = false;
    bool terminated = false;
    unsigned long error = 0;
};

// Starts the Steam client for the app with the game's argument elements ("--flag" or
// "--flag value"). Each value reaches the game as one word.
SpawnResult start_steam(const std::filesystem::path& steam_dir, int app_id, const std::vector<std::string>& args);
// Process id of one of the player's own processes (Linux: the same user; Windows: this
// session) whose executable name is exactly name (Windows: letter case aside), or 0.
GamePID find_process(const std::string& name);
#ifdef _WIN32
// find_process's test of one entry of the system's process list: the name is exactly the
// wanted one, letter case aside, and the process runs in our session. A session that
// could not be read (another user's process may refuse the query) is never ours.
bool is_own_session_process(const std::wstring& exe_name, const std::wstring& wanted,
                            std::optional<unsigned long> session, std::optional<unsigned long> our_session);
#endif
KillResult terminate_process(GamePID pid);
// Where Steam itself records its install folder; empty when it cannot be found.
std::filesystem::path detect_steam_dir();

// Windows command line for steam.exe: the quoted executable, " -applaunch ", the id,
// then each element after one space. A value holding a space, a tab or a double
// quote is quoted by the Windows command-line rules so it stays one word; other
// elements pass unchanged.
std::string build_steam_command_line(const std::string& exe, int app_id, const std::vector<std::string>& args);
// The same as an argument vector for spawning without a shell: flag and value apart.
std::vector<std::string> build_steam_argv(const std::string& exe, int app_id, const std::vector<std::string>& args);
// Base name of an executable path, split at both '/' and '\\'.
std::string executable_base_name(const std::string& path);
// The system's own text for one of its error codes (errno, or GetLastError on Windows).
std::string system_error_text(unsigned long code);

}  // namespace platform
