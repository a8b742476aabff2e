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
    // STOP: ends the game process the monitor holds (never whatever took over its id).
    void killGame();
    // CANCEL: monitors still waiting for the game give up and end.
    void cancel();
    // Monitor threads that have not ended yet.
    std::size_t activeMonitors();
    // Tests only: what pid() reports, as if the game's id had passed to another process.
    void replaceRecordedPidForTesting(GamePID pid) { m_game_pid.store(pid); }
    // The system's error code of the last run that could not start Steam; nothing
    // after a run that did.
    std::optional<unsigned long> lastRunError() const;
    bool isRunning() const { return m_game_running.load(std::memory_order_seq_cst); }
    GamePID pid() const { return m_game_pid.load(); }

    // Poll intervals of the monitor (waiting for the game, then while it runs).
    void setPollIntervals(std::chrono::milliseconds waiting, std::chrono::milliseconds running);

private:
    void monitor(unsigned cancels_at_start);
    // Waits until the game appears; false when cancelled or the launcher is destroyed.
    bool waitForGame(unsigned cancels_at_start);
    // Sleeps for d, or until STOP, CANCEL or the destructor wakes it; false when the
    // launcher is being destroyed.
    bool sleepFor(std::chrono::milliseconds d);
    bool cancelledSince(unsigned cancels_at_start);
    void wakeMonitors();
    void holdGame(platform::HeldProcess process);
    std::shared_ptr<platform::HeldProcess> heldGame();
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
    unsigned m_wakes = 0;    // STOP and CANCEL wake sleeping monitors
    unsigned m_cancels = 0;  // CANCEL presses so far
    std::mutex m_game_mutex;
    std::shared_ptr<platform::HeldProcess> m_game;  // the process STOP ends
    std::list<Monitor> m_monitors;
};
