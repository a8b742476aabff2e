/*
 * Passes one short message and a one-line answer between two processes of the same user over a
 * named pipe, with overlapped calls so that each wait can end at a deadline or a stop event. The
 * serving process calls listen() and accept(); the other calls exchange(). Both derive the pipe's
 * name from the list's path and the user's SID. The listener keeps a single pipe instance and
 * lends it to each connection, so a connection must be destroyed before the next accept() and
 * before the listener itself.
 */
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "carvell/core/logger.hpp"
#include "carvell/core/platform/link_channel.hpp"
#include "carvell/core/utf8.hpp"
#include "link_channel_name.hpp"

namespace link_channel {

namespace {

// System messages end in a line break, which is trimmed so the text fits inside a log line. A code
// without a system text reads like "error 5".
std::string reason(const char* what, DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? utf8::narrow(std::wstring_view(text, length)) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return std::string(what) + ": " + message;
}

// Clamped to 0..60000, so a passed deadline polls once and the result can never equal INFINITE.
DWORD milliseconds_until(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(0, std::min<long long>(left.count(), 60'000)));
}

// Closes its handle once, hence no copying. Both null and INVALID_HANDLE_VALUE count as empty,
// since the Windows calls used here report failure with one or the other.
struct Handle {
    HANDLE value = nullptr;
    explicit Handle(HANDLE h = nullptr) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
};

// The user's SID as text ("S-1-5-21-..."); empty when the token cannot be read.
std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    Handle owned(token);
    DWORD size = 0;
    // This first call is meant to fail: it only reports the size needed, as the SID's length
    // varies.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// Paths differ only in letter case on the same list.
std::string folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The SID goes into the hash because pipe names are shared by the whole machine: two users with
// the same list path get different pipes. The "|" cannot occur in a Windows path, so it parts the
// two cleanly.
std::wstring pipe_name(const std::string& list_path) {
    const std::string sid = utf8::narrow(user_sid());
    return L"\\\\.\\pipe\\carvell-online-" + utf8::widen(channel_key(folded(list_path) + "|" + sid));
}

// Waits for an overlapped operation until deadline, or for stop when given. The byte
// count, or -1 (the operation cancelled) when time ran out, stop was set or it failed;
// ERROR_BROKEN_PIPE reads as 0.
long finish_overlapped(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, Deadline deadline, HANDLE stop) {
    DWORD done = 0;
    if (!started) {
        // Must be read before any other call, since it tells an operation still under way from one
        // that failed to start.
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (error != ERROR_IO_PENDING) return -1;
        HANDLE events[2] = {overlapped.hEvent, stop};
        // When both events are set, the lowest index is reported, so a finished operation wins
        // over a stop.
        const DWORD waited = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, milliseconds_until(deadline));
        if (waited != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            // Cancelling is only a request. Waiting here until the system has let go of the
            // OVERLAPPED and the buffer is essential, because both may sit on the caller's stack
            // and vanish on return.
            GetOverlappedResult(pipe, &overlapped, &done, TRUE);
            return -1;
        }
    }
    if (!GetOverlappedResult(pipe, &overlapped, &done, FALSE)) {
        const DWORD error = GetLastError();
        return (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) ? 0 : -1;
    }
    return static_cast<long>(done);
}

// Returns the bytes read, 0 when the other side has closed, or -1. The local OVERLAPPED and event
// are enough because finish_overlapped never returns with the operation still running. A null stop
// means only the deadline ends the wait.
long read_pipe(HANDLE pipe, char* buffer, std::size_t size, Deadline deadline, HANDLE stop) {
    OVERLAPPED overlapped{};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.value;
    const BOOL started = ReadFile(pipe, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 65536)), nullptr,
                                  &overlapped);
    return finish_overlapped(pipe, overlapped, started, deadline, stop);
}

bool write_pipe(HANDLE pipe, std::string_view text, Deadline deadline) {
    OVERLAPPED overlapped{};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.value;
    const BOOL started = WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &overlapped);
    // A partial write counts as failure, as does a closed pipe, which gives 0 for a text that is
    // not empty.
    return finish_overlapped(pipe, overlapped, started, deadline, nullptr) == static_cast<long>(text.size());
}

class PipeConnection final : public Connection {
public:
    // Both handles are borrowed from the listener, which closes them.
    PipeConnection(HANDLE pipe, HANDLE stop) : m_pipe(pipe), m_stop(stop) {}
    // Disconnects instead of closing, which frees the same pipe instance for the next client.
    ~PipeConnection() override { DisconnectNamedPipe(m_pipe); }
    long read(char* buffer, std::size_t size, Deadline deadline) override {
        return read_pipe(m_pipe, buffer, size, deadline, m_stop);
    }
    void reply(std::string_view text, Deadline deadline) override {
        if (!write_pipe(m_pipe, text, deadline)) return;
        // Disconnecting drops what the client has not read yet: wait for it to close.
        char rest[256];
        // Ends with 0 when the client closes, or -1 at the deadline or on stop, so a client that
        // stays connected cannot hold the listener for good. Bytes that still arrive are thrown
        // away.
        while (read_pipe(m_pipe, rest, sizeof(rest), deadline, m_stop) > 0) {
        }
    }

private:
    HANDLE m_pipe;
    HANDLE m_stop;
};

class PipeListener final : public Listener {
public:
    PipeListener(HANDLE pipe, std::string name) : m_pipe(pipe), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
                                                  m_name(std::move(name)) {}
    std::unique_ptr<Connection> accept() override {
        // A zero timeout only looks at the event. It is manual-reset, so once stop() has set it,
        // each later accept() returns null at once.
        while (WaitForSingleObject(m_stop.value, 0) != WAIT_OBJECT_0) {
            OVERLAPPED overlapped{};
            Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            overlapped.hEvent = event.value;
            // An overlapped ConnectNamedPipe normally returns zero even when all is well, so the
            // error code decides. ERROR_PIPE_CONNECTED means the client got in before this call,
            // and goes on to the connection below.
            if (!ConnectNamedPipe(m_pipe.value, &overlapped)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_PENDING) {
                    HANDLE events[2] = {overlapped.hEvent, m_stop.value};
                    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                        // The OVERLAPPED and its event are local, so the cancelled wait has to be
                        // finished before leaving. Returning null without m_error marks a stop.
                        CancelIoEx(m_pipe.value, &overlapped);
                        DWORD ignored = 0;
                        GetOverlappedResult(m_pipe.value, &overlapped, &ignored, TRUE);
                        return nullptr;
                    }
                    DWORD ignored = 0;
                    if (!GetOverlappedResult(m_pipe.value, &overlapped, &ignored, FALSE)) {
                        // The instance has to be reset after a failed connection, or the next
                        // ConnectNamedPipe could not wait for a new client.
                        DisconnectNamedPipe(m_pipe.value);
                        continue;
                    }
                } else if (error == ERROR_NO_DATA) {
                    // A client that came and went before it was taken.
                    DisconnectNamedPipe(m_pipe.value);
                    continue;
                } else if (error != ERROR_PIPE_CONNECTED) {
                    m_error = reason("cannot wait for a client", error);
                    return nullptr;
                }
            }
            return std::make_unique<PipeConnection>(m_pipe.value, m_stop.value);
        }
        return nullptr;
    }
    void stop() override { SetEvent(m_stop.value); }
    const std::string& error() const override { return m_error; }
    const std::string& name() const override { return m_name; }

private:
    Handle m_pipe;
    Handle m_stop;
    std::string m_name;
    std::string m_error;
};

}  // namespace

std::unique_ptr<Listener> listen(const std::string& list_path, std::string& error) {
    const std::wstring sid = user_sid();
    if (sid.empty()) {
        error = reason("cannot read this user's identity", GetLastError());
        return nullptr;
    }
    // Full access for this user alone; nobody else may even open the pipe.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = reason("cannot describe the pipe's access", GetLastError());
        return nullptr;
    }
    // FALSE keeps the handle from being inherited by child processes.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    const std::wstring name = pipe_name(list_path);
    // The first instance, or none: a pipe of this name made by anyone else is not ours.
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   4096, 4096, 0, &attributes);
    // Taken before LocalFree, which could change the last error.
    const DWORD failure = GetLastError();
    LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = reason(("cannot open the pipe " + utf8::narrow(name)).c_str(), failure);
        return nullptr;
    }
    return std::make_unique<PipeListener>(pipe, utf8::narrow(name));
}

std::optional<std::string> exchange(const std::string& list_path, std::string_view message, Deadline deadline,
                                    std::string& error) {
    const std::wstring name = pipe_name(list_path);
    Handle pipe;
    for (;;) {
        // The identification level lets the server learn who the client is but not act in its
        // name. Without SECURITY_SQOS_PRESENT that level would be ignored.
        pipe.value = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe.value != INVALID_HANDLE_VALUE) break;
        const DWORD failure = GetLastError();
        const bool time_left = std::chrono::steady_clock::now() < deadline;
        if (failure == ERROR_PIPE_BUSY && time_left) {
            // The single instance is serving someone else. The wait is kept to 1..500 ms: 0 would
            // mean the pipe's default timeout, and the upper bound makes the loop look at the
            // deadline again. The result is not needed, as the next open shows whether the pipe is
            // free.
            WaitNamedPipeW(name.c_str(), std::max<DWORD>(1, std::min<DWORD>(milliseconds_until(deadline), 500)));
            continue;
        }
        // The running launcher takes its list's lock before it opens the channel.
        if (failure == ERROR_FILE_NOT_FOUND && time_left) {
            Sleep(50);
            continue;
        }
        error = reason("cannot reach the running launcher", failure);
        return std::nullopt;
    }
    // The pipe has no way to shut one direction, so unlike on Linux the server sees no end of
    // input after the message while this side waits for its answer.
    if (!write_pipe(pipe.value, message, deadline)) {
        error = reason("cannot send the link", GetLastError());
        return std::nullopt;
    }
    std::string answer;
    char buffer[64];
    for (;;) {
        const long got = read_pipe(pipe.value, buffer, sizeof(buffer), deadline, nullptr);
        if (got <= 0) {
            error = got < 0 ? "the running launcher did not answer"
                            : "the running launcher closed the channel without an answer";
            return std::nullopt;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        // Searched before the length check, so an answer completed by the last piece is accepted
        // even past 256 characters. Returning closes the pipe, which is what the server's reply()
        // waits for.
        if (const auto end = answer.find('\n'); end != std::string::npos) {
            answer.resize(end);
            return answer;
        }
        if (answer.size() > 256) {
            error = "the running launcher's answer is not one";
            return std::nullopt;
        }
    }
}

// Ignores argv, which holds the text in the process's code page and can lose characters; the wide
// command line keeps them all. The program's own name is skipped, and a failed split gives an
// empty list.
std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return out;
    for (int i = 1; i < count; ++i) out.push_back(utf8::narrow(wide[i]));
    // The array and its strings are one block, so a single call frees them.
    LocalFree(wide);
    return out;
}

// Gives a folder under APPDATA only when uninstall.exe lies beside the program, taken as the sign
// of an installed copy. Otherwise, or when APPDATA is unset or empty, there is none.
std::optional<std::filesystem::path> installed_list_folder() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return std::nullopt;
        // A result equal to the buffer's size means the path was cut, so the buffer doubles: 260,
        // 520 and so on up to 33280, where a path that still does not fit ends the search.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        if (program.size() > 32768) return std::nullopt;
        program.resize(program.size() * 2);
    }
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    std::error_code ignored;
    // The error_code overload does not throw: a folder that cannot be examined counts as not
    // installed.
    if (!std::filesystem::exists(folder / L"uninstall.exe", ignored)) return std::nullopt;
    const wchar_t* app_data = _wgetenv(L"APPDATA");
    if (!app_data || !*app_data) return std::nullopt;
    return std::filesystem::path(app_data) / L"Carvell Online";
}

}  // namespace link_channel
