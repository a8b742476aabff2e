/*
 * Opens loopback sockets for tests and moves bytes over them. A Listener is ready for clients once
 * constructed; accept_one hands the new socket to the caller, who closes it, and send_all and
 * recv_n work on such a socket. Failure shows as kNoSocket, false or a short result, not as an
 * exception.
 */
#include "test_net.hpp"

#include <cstdlib>
#include <mutex>

namespace testnet {

void startup() {
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

Listener::Listener() {
    startup();
    m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname then reads back.
    addr.sin_port = 0;
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_socket, 16);
    socklen_t len = sizeof addr;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

Listener::~Listener() { close(); }

void Listener::close() {
    if (m_socket != kNoSocket) close_socket(m_socket);
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    m_socket = kNoSocket;
}

test_socket Listener::accept_one(std::chrono::milliseconds timeout) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_socket, &set);
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
    timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
    if (::select(static_cast<int>(m_socket) + 1, &set, nullptr, nullptr, &tv) <= 0) return kNoSocket;
    return ::accept(m_socket, nullptr, nullptr);
}

bool send_all(test_socket s, const std::vector<unsigned char>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take just part of the bytes, so the loop goes on from where it stopped.
        int n = ::send(s, reinterpret_cast<const char*>(bytes.data()) + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<unsigned char> recv_n(test_socket s, std::size_t n, std::chrono::milliseconds timeout) {
    std::vector<unsigned char> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        // Waits in slices of 50 ms, so that the deadline is checked again between them.
        timeval tv{0, 50000};
        if (::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        char buf[4096];
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call. For n = 5000 the first read asks for 4096.
        int want = static_cast<int>(std::min<std::size_t>(sizeof buf, n - out.size()));
        int got = ::recv(s, buf, want, 0);
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

std::uint16_t closed_port() {
    Listener listener;
    return listener.port();  // closed again when the listener goes
}

void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

}  // namespace testnet
