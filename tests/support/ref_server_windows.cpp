// The reference server as a child process on Windows: kiv_server.exe started with
// CreateProcessW, its output in a temporary file, ended with TerminateProcess.
#include "ref_server.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

// Every server this test program starts belongs to one job, so none outlives the program,
// even when a test crashes.
HANDLE servers_job() {
    static HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (h) SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return h;
    }();
    return job;
}

// A new, empty file of the system's temporary folder: its name is unique.
std::wstring new_output_file() {
    wchar_t dir[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"kiv", 0, name) == 0) return {};
    return name;
}

// Adds a line of the helper's own to the server's output, for a failing test to show.
void append_line(const std::wstring& file, const std::string& line) {
    HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
}

}  // namespace

RefServer::RefServer(const std::vector<std::string>& options, const std::vector<std::string>& prefix) {
    std::vector<std::string> words = prefix;
    words.insert(words.end(), {CARVELL_KIV_SERVER, "--port", "0"});
    words.insert(words.end(), options.begin(), options.end());
    std::wstring program = wide(words[0]);
    for (auto& c : program)
        if (c == L'/') c = L'\\';
    std::wstring command_line;
    for (const auto& w : words) command_line += (command_line.empty() ? L"" : L" ") + quoted(wide(w));

    const std::wstring output_file = new_output_file();
    if (output_file.empty()) return;
    m_output_file = narrow(output_file);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that not even its first instruction runs outside it.
    const bool started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD start_error = started ? 0 : GetLastError();
    CloseHandle(out);
    if (!started) {
        append_line(output_file, "cannot start " + words[0] + ": error " + std::to_string(start_error));
        return;
    }
    if (HANDLE job = servers_job()) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    m_process = process.hProcess;
    m_pid = static_cast<int>(process.dwProcessId);
    // The first line says "... listening on 127.0.0.1:PORT ...".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_port.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string text = output();
        const auto at = text.find("listening on ");
        const auto colon = at == std::string::npos ? std::string::npos : text.find(':', at + 13);
        if (colon != std::string::npos && text.find('\n', colon) != std::string::npos)
            m_port = std::to_string(std::atoi(text.c_str() + colon + 1));
        else if (WaitForSingleObject(m_process, 10) == WAIT_OBJECT_0)
            break;  // it ended without listening: its output says why
    }
    DWORD code = 0;
    if (m_port.empty() && GetExitCodeProcess(m_process, &code) && code != STILL_ACTIVE) {
        char text[64];
        std::snprintf(text, sizeof text, "kiv_server ended before listening, exit code 0x%08lx",
                      static_cast<unsigned long>(code));
        append_line(output_file, text);
    }
}

RefServer::~RefServer() {
    stop();
    if (!m_output_file.empty()) DeleteFileW(wide(m_output_file).c_str());
}

std::string RefServer::output() const {
    HANDLE in = CreateFileW(wide(m_output_file).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(in);
    return text;
}

// Windows has no signal to ask a console-less process to stop: it is ended at once, and
// its exit code is the status.
int RefServer::terminate(int seconds) {
    if (!m_process) return -1;
    TerminateProcess(static_cast<HANDLE>(m_process), 1);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(static_cast<HANDLE>(m_process), static_cast<DWORD>(seconds) * 1000) ==
                           WAIT_OBJECT_0 &&
                       GetExitCodeProcess(static_cast<HANDLE>(m_process), &code);
    stop();
    return ended ? static_cast<int>(code) : -1;
}

void RefServer::stop() {
    if (!m_process) return;
    TerminateProcess(static_cast<HANDLE>(m_process), 1);
    WaitForSingleObject(static_cast<HANDLE>(m_process), INFINITE);
    CloseHandle(static_cast<HANDLE>(m_process));
    m_process = nullptr;
    m_pid = -1;
}
