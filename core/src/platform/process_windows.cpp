// Process calls of the game launcher on Windows. Text inside is UTF-8; every call here
// is the wide form, so folders and names outside the ANSI code page pass unchanged.
#include <windows.h>
#include <tlhelp32.h>

#include <optional>
#include <utility>

#include "carvell/core/platform/process.hpp"
#include "carvell/core/utf8.hpp"

namespace platform {

SpawnResult start_steam(const std::filesystem::path& steam_dir, int app_id, const std::vector<std::string>& args) {
    const std::filesystem::path exe = steam_dir / "steam.exe";
    std::wstring line = utf8::widen(build_steam_command_line(utf8::from_path(exe), app_id, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return {false, GetLastError()};
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return {true, 0};
}

bool is_own_session_process(const std::wstring& exe_name, const std::wstring& wanted,
                            std::optional<unsigned long> session, std::optional<unsigned long> our_session) {
    // STOP must never reach a game of another user logged on to the same machine.
    if (!session || !our_session || *session != *our_session) return false;
    return CompareStringOrdinal(exe_name.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
}

namespace {

std::optional<unsigned long> session_of(DWORD pid) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
    return session;
}

}  // namespace

namespace {

// The first of the player's processes named name (only the one with id `only` when that
// is not 0), or 0.
GamePID find_own_process(const std::string& name, GamePID only) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    GamePID found = 0;
    const std::wstring wanted = utf8::widen(name);
    const std::optional<unsigned long> our_session = session_of(GetCurrentProcessId());
    if (Process32FirstW(snapshot, &entry)) {
        do {
            if (only != 0 && entry.th32ProcessID != only) continue;
            // The name first: the session is a query on a process that may refuse it.
            if (CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
            if (!is_own_session_process(entry.szExeFile, wanted, session_of(entry.th32ProcessID), our_session))
                continue;
            found = entry.th32ProcessID;
            break;
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return found;
}

HANDLE handle_of(const HeldProcess& process) { return reinterpret_cast<HANDLE>(process.handle()); }

}  // namespace

GamePID find_process(const std::string& name) { return find_own_process(name, 0); }

void HeldProcess::release() {
    if (m_handle != kNone) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

bool has_exited(const HeldProcess& process) {
    return !process.valid() || WaitForSingleObject(handle_of(process), 0) != WAIT_TIMEOUT;
}

HeldProcess hold_process(const std::string& name) {
    const GamePID pid = find_process(name);
    if (pid == 0) return {};
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    HeldProcess held(pid, reinterpret_cast<std::intptr_t>(process));
    // An id is not reused while a handle to its process is open: the id still listed under
    // the game's name, with the handle's process running, is the process held.
    if (has_exited(held) || find_own_process(name, pid) != pid) return {};
    return held;
}

KillResult terminate_process(const HeldProcess& process) {
    KillResult result;
    if (has_exited(process)) return result;
    result.opened = true;
    if (TerminateProcess(handle_of(process), 1))
        result.terminated = true;
    else
        result.error = GetLastError();
    return result;
}

KillResult terminate_process(GamePID pid) {
    KillResult result;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process) return result;
    result.opened = true;
    if (TerminateProcess(process, 1))
        result.terminated = true;
    else
        result.error = GetLastError();
    CloseHandle(process);
    return result;
}

std::filesystem::path detect_steam_dir() {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath", RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return {};
    return std::filesystem::path(buffer);
}

}  // namespace platform

// The system's words for an error code, for the window.
#include <string>

#include "carvell/core/utf8.hpp"

namespace platform {

std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "error " + std::to_string(code);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    // System messages end in a full stop and a line break.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return utf8::narrow(text);
}

}  // namespace platform
