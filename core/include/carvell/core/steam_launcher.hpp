#pragma once
// Starting the game through the Steam client and following the game's process until it
// exits; the process calls themselves are the platform layer's (platform/process.hpp).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "carvell/core/platform/process.hpp"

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
