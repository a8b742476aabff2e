/*
 * Implements the same socket layer on Winsock. start must succeed before any other socket call,
 * since it loads Winsock, and it also registers the console handler that passes stop events to the
 * callback. Errors come from WSAGetLastError instead of errno, and error_text turns them into
 * UTF-8 for the log and the error messages.
 */
#include "server_net.hpp"

#include <windows.h>

#include <climits>

namespace server_net {

namespace {
void (*g_on_stop)() = nullptr;
// Windows runs this on a thread of its own, so the callback must be safe beside the main loop.
// TRUE marks the event as handled and keeps the default handler from ending the process; other
// events are passed on with FALSE.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (g_on_stop) g_on_stop();
    return TRUE;
}
// Winsock takes lengths as int. A larger size is cut to INT_MAX, and the caller's loop moves the
// rest.
int clamp_size(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }
}  // namespace

bool start(void (*on_stop)(), std::string& error) {
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be used until it has
    // succeeded.
    if (const int failure = WSAStartup(MAKEWORD(2, 2), &data); failure != 0) {
        error = "cannot start Windows sockets: " + error_text(failure);
        return false;
    }
    g_on_stop = on_stop;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return true;
}

ServerSocket listen_on(const sockaddr_in& addr, std::string& error) {
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Windows lets another socket take a bound port with SO_REUSEADDR; keep ours to ourselves.
    BOOL on = TRUE;
    if (listener != INVALID_SOCKET)
        setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0) {
        // Read before closesocket, which may replace the last error.
        error = error_text(WSAGetLastError());
        if (listener != INVALID_SOCKET) closesocket(listener);
        return kNoServerSocket;
    }
    return listener;
}

unsigned short local_port(ServerSocket listener) {
    sockaddr_in addr{};
    int len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool wait_readable(ServerSocket s, int ms) {
    WSAPOLLFD fd{s, POLLRDNORM, 0};
    return WSAPoll(&fd, 1, ms) > 0;
}

ServerSocket accept_client(ServerSocket listener, sockaddr_in& peer, int& error) {
    int len = sizeof peer;
    SOCKET s = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    error = s == INVALID_SOCKET ? WSAGetLastError() : 0;
    return s;
}

// These make the accept loop retry at once. WSAECONNRESET means the client was gone before it was
// accepted; anything else, such as running out of sockets, goes through AcceptBackoff.
bool is_transient_accept_error(int error) {
    return error == WSAEINTR || error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAEWOULDBLOCK;
}

std::string error_text(int error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (length > 0) {
        // The first call only measures and the second converts. Passing the length explicitly
        // leaves the terminating null out of the count.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr, nullptr);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
    }
    // FormatMessageW allocated this buffer itself, so it has to be released with LocalFree.
    if (text) LocalFree(text);
    return out.empty() ? "error " + std::to_string(error) : out;
}

long send_some(ServerSocket s, const void* data, std::size_t size) {
    return ::send(s, static_cast<const char*>(data), clamp_size(size), 0);
}
long recv_some(ServerSocket s, void* data, std::size_t size) {
    return ::recv(s, static_cast<char*>(data), clamp_size(size), 0);
}

// Winsock expects these timeouts as a DWORD of milliseconds, not a timeval: 5 seconds becomes
// 5000.
void set_timeouts(ServerSocket s, int seconds) {
    const DWORD ms = static_cast<DWORD>(seconds) * 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void set_no_delay(ServerSocket s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void shutdown_both(ServerSocket s) { ::shutdown(s, SD_BOTH); }
void close_socket(ServerSocket s) { closesocket(s); }

}  // namespace server_net
