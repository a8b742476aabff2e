// The game launcher's state machine (Idle, Waiting, Running), shared by every platform;
// the process calls it makes live in process_<os>.cpp.
#include <iostream>
#include <optional>
#include <utility>

#include "carvell/core/logger.hpp"
#include "carvell/core/platform/process.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/steam_launcher.hpp"
#include "carvell/core/ui_wake.hpp"

SteamGameLauncher::SteamGameLauncher(int app_id, std::string game_name)
    : m_app_id(app_id), m_game_name(std::move(game_name)) {}

// Monitor threads use this object's members, so each one must be joined before those go away.
SteamGameLauncher::~SteamGameLauncher() {
    {
        // Set under the mutex, so that a monitor about to sleep cannot check the flag and then
        // miss the notification.
        std::lock_guard lock(m_stop_mutex);
        m_stop = true;
    }
    m_stop_cv.notify_all();
    for (auto& monitor : m_monitors)
        if (monitor.thread.joinable()) monitor.thread.join();
}

void SteamGameLauncher::setPollIntervals(std::chrono::milliseconds waiting, std::chrono::milliseconds running) {
    m_wait_poll = waiting;
    m_run_poll = running;
}

// Starts the game through Steam and returns without waiting for it; a new monitor thread then
// looks for the process. A failed start leaves no monitor behind.
void SteamGameLauncher::run(const std::vector<std::string>& args) {
    auto result = platform::start_steam(steam_path, m_app_id, args);
    // Error 0 would read as success; no system reports it as a failure.
    m_last_run_error.store(result.ok ? 0 : result.error);
    if (!result.ok) {
        std::cerr << "Failed to launch game. Error: " << result.error << std::endl;
        return;
    }
    reapFinishedMonitors();
    unsigned cancels_at_start = 0;
    {
        std::lock_guard lock(m_stop_mutex);
        // Read before the thread exists, so a cancel that arrives before the monitor gets going
        // still counts.
        cancels_at_start = m_cancels;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, done, cancels_at_start] {
        monitor(cancels_at_start);
        // The last thing the thread does, so joining it once the flag is set takes next to no
        // time.
        done->store(true);
    });
    m_monitors.push_back(Monitor{std::move(thread), done});
}

std::optional<unsigned long> SteamGameLauncher::lastRunError() const {
    const unsigned long error = m_last_run_error.load();
    if (error == 0) return std::nullopt;
    return error;
}

// Joins and removes only finished monitors, and so does not block on one still watching a game.
void SteamGameLauncher::reapFinishedMonitors() {
    for (auto it = m_monitors.begin(); it != m_monitors.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_monitors.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t SteamGameLauncher::activeMonitors() {
    reapFinishedMonitors();
    return m_monitors.size();
}

// Returns false only when the launcher is shutting down. A wake during the sleep ends it early but
// returns true, so callers must check for themselves what changed.
bool SteamGameLauncher::sleepFor(std::chrono::milliseconds d) {
    std::unique_lock lock(m_stop_mutex);
    const unsigned wakes = m_wakes;
    m_stop_cv.wait_for(lock, d, [&] { return m_stop || m_wakes != wakes; });
    return !m_stop;
}

bool SteamGameLauncher::cancelledSince(unsigned cancels_at_start) {
    std::lock_guard lock(m_stop_mutex);
    return m_cancels != cancels_at_start;
}

void SteamGameLauncher::wakeMonitors() {
    {
        std::lock_guard lock(m_stop_mutex);
        ++m_wakes;
    }
    m_stop_cv.notify_all();
}

void SteamGameLauncher::cancel() {
    {
        std::lock_guard lock(m_stop_mutex);
        // The first counter ends a monitor still waiting for the game, the second cuts its sleep
        // short. A monitor that has already found the game does not look at cancels.
        ++m_cancels;
        ++m_wakes;
    }
    m_stop_cv.notify_all();
}

// An invalid process clears the held one, so heldGame returns either null or a valid process.
void SteamGameLauncher::holdGame(platform::HeldProcess process) {
    auto held = process.valid() ? std::make_shared<platform::HeldProcess>(std::move(process)) : nullptr;
    std::lock_guard lock(m_game_mutex);
    m_game = std::move(held);
}

// Hands out shared ownership, so the process object stays alive for the caller even if the monitor
// replaces it meanwhile.
std::shared_ptr<platform::HeldProcess> SteamGameLauncher::heldGame() {
    std::lock_guard lock(m_game_mutex);
    return m_game;
}

// Returns true with the pid and process stored, or false after a cancel or shutdown.
bool SteamGameLauncher::waitForGame(unsigned cancels_at_start) {
    for (;;) {
        if (cancelledSince(cancels_at_start)) return false;
        platform::HeldProcess found = platform::hold_process(m_game_name);
        if (found.valid()) {
            m_game_pid.store(found.pid());
            holdGame(std::move(found));
            return true;
        }
        if (!sleepFor(m_wait_poll)) return false;
    }
}

// Follows one launch from waiting to exit. Shutdown returns at once, while a game that ended goes
// through the reset after the loop, which also wakes the interface.
void SteamGameLauncher::monitor(unsigned cancels_at_start) {
    std::cout << "Waiting for game: " << m_game_name << std::endl;
    if (!waitForGame(cancels_at_start)) return;
    std::cout << "Game started! PID = " << m_game_pid.load() << std::endl;
    m_game_running.store(true, std::memory_order_seq_cst);
    ui_wake::post(ui_wake::kLaunch);
    for (;;) {
        if (!sleepFor(m_run_poll)) return;
        // killGame clears this flag, so the monitor leaves before it could pick up another process
        // of the same name.
        if (!m_game_running.load()) break;  // STOP
        auto held = heldGame();
        if (held && !platform::has_exited(*held)) continue;
        // The game may hand over to another process of its own name: STOP ends that one.
        platform::HeldProcess next = platform::hold_process(m_game_name);
        if (!next.valid()) break;
        m_game_pid.store(next.pid());
        holdGame(std::move(next));
    }
    holdGame({});
    m_game_running.store(false, std::memory_order_seq_cst);
    m_game_pid.store(0);
    ui_wake::post(ui_wake::kLaunch);
    logger::debug("Game exited");
}

void SteamGameLauncher::killGame() {
    GamePID pid = m_game_pid.load();
    auto held = heldGame();
    if (pid == 0 || !held) {
        std::cerr << "No active game process to kill." << std::endl;
        return;
    }
    auto result = platform::terminate_process(*held);
    if (result.opened) {
        if (result.terminated)
            std::cout << "Terminated game process (PID " << pid << ")" << std::endl;
        else
            std::cerr << "Failed to terminate process. Error: " << result.error << std::endl;
    }
    // The flag must be cleared before the wake, since the monitor tests it as soon as its sleep
    // ends.
    m_game_running.store(false, std::memory_order_seq_cst);
    m_game_pid.store(0);
    wakeMonitors();  // the monitor sees the game gone at once
}

namespace platform {

namespace {
bool needs_quotes(const std::string& value) {
    return value.find_first_of(" \t\"") != std::string::npos;
}

// Quoting that CommandLineToArgvW and the C runtime both read back as the same word.
std::string quote_windows(const std::string& value) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes are special only before a quote: each is doubled and one more escapes
            // the quote itself, so one backslash and a quote become three backslashes and a quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled too, or the last one would escape the closing quote.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// Splits "--flag value" at its first space; a bare flag has no value.
std::pair<std::string, std::optional<std::string>> split_element(const std::string& element) {
    auto space = element.find(' ');
    if (space == std::string::npos) return {element, std::nullopt};
    return {element.substr(0, space), element.substr(space + 1)};
}
}  // namespace

// Builds one string for systems that take a whole command line. Only a value with a space, tab or
// quote is quoted; other elements are copied unchanged.
std::string build_steam_command_line(const std::string& exe, int app_id, const std::vector<std::string>& args) {
    std::string line = "\"" + exe + "\" -applaunch " + std::to_string(app_id);
    for (const auto& element : args) {
        auto [flag, value] = split_element(element);
        line += ' ';
        if (value && needs_quotes(*value))
            line += flag + ' ' + quote_windows(*value);
        else
            line += element;
    }
    return line;
}

// Needs no quoting, as each word is its own argument: "--name Foo Bar" becomes "--name" and "Foo
// Bar".
std::vector<std::string> build_steam_argv(const std::string& exe, int app_id, const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe, "-applaunch", std::to_string(app_id)};
    for (const auto& element : args) {
        auto [flag, value] = split_element(element);
        argv.push_back(flag);
        if (value) argv.push_back(*value);
    }
    return argv;
}

// Accepts both kinds of slash on every platform. A path ending in a slash gives an empty name.
std::string executable_base_name(const std::string& path) {
    auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace platform
