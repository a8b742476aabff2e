#pragma once
// The process calls of the platform layer (one implementation file per OS): starting
// Steam, finding and ending the game's process.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

using GamePID = std::uint32_t;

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

// The game's process, held from the moment it was found (a pidfd on Linux, a process
// handle on Windows): ending it through this can never reach another process that took
// over its id after it exited.
class HeldProcess {
public:
    HeldProcess() = default;
    HeldProcess(GamePID pid, std::intptr_t handle) : m_pid(pid), m_handle(handle) {}
    ~HeldProcess() { release(); }
    HeldProcess(HeldProcess&& other) noexcept
        : m_pid(std::exchange(other.m_pid, 0)), m_handle(std::exchange(other.m_handle, kNone)) {}
    HeldProcess& operator=(HeldProcess&& other) noexcept {
        if (this != &other) {
            release();
            m_pid = std::exchange(other.m_pid, 0);
            m_handle = std::exchange(other.m_handle, kNone);
        }
        return *this;
    }
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;

    bool valid() const { return m_handle != kNone; }
    GamePID pid() const { return m_pid; }
    std::intptr_t handle() const { return m_handle; }

    static constexpr std::intptr_t kNone = -1;

private:
    void release();  // closes the handle: the one part each system does its own way
    GamePID m_pid = 0;
    std::intptr_t m_handle = kNone;
};
// find_process, then holds what it found; nothing (not valid) when no such process
// runs or it could not be held.
HeldProcess hold_process(const std::string& name);
// Ends the held process; not opened when it has exited already.
KillResult terminate_process(const HeldProcess& process);
// True once the held process has ended (a zombie has ended too).
bool has_exited(const HeldProcess& process);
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
