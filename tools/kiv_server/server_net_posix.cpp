/*
 * Implements the server's socket layer with POSIX calls, mostly as thin wrappers. start comes
 * first: it stores the stop callback before installing the handlers that call it. listen_on
 * reports failures as text and accept_client as an errno value, which is_transient_accept_error
 * and error_text then interpret.
 */
#include "server_net.hpp"

#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace server_net {

namespace {
void (*g_on_stop)() = nullptr;
void on_signal(int) {
    if (g_on_stop) g_on_stop();
}
}  // namespace

bool start(void (*on_stop)(), std::string&) {
    g_on_stop = on_stop;
    // TLS writes go through wolfSSL rather than send_some, so a closed peer must not raise a fatal
    // SIGPIPE there either.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

ServerSocket listen_on(const sockaddr_in& addr, std::string& error) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0) {
        // Read before close, which may overwrite errno.
        error = std::strerror(errno);
        if (listener >= 0) ::close(listener);
        return kNoServerSocket;
    }
    return listener;
}

unsigned short local_port(ServerSocket listener) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool wait_readable(ServerSocket s, int ms) {
    // A timeout gives 0 and a signal gives -1; both return false, so the accept loop gets to check
    // its stop flag.
    pollfd fd{s, POLLIN, 0};
    return ::poll(&fd, 1, ms) > 0;
}

ServerSocket accept_client(ServerSocket listener, sockaddr_in& peer, int& error) {
    socklen_t len = sizeof peer;
    int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    error = fd < 0 ? errno : 0;
    return fd;
}

bool is_transient_accept_error(int error) {
    return error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EWOULDBLOCK || error == EPROTO;
}

std::string error_text(int error) { return std::strerror(error); }

long send_some(ServerSocket s, const void* data, std::size_t size) { return ::send(s, data, size, MSG_NOSIGNAL); }
long recv_some(ServerSocket s, void* data, std::size_t size) { return ::recv(s, data, size, 0); }

// Limits each blocking call, not the whole exchange; an expired call returns -1, which Connection
// treats as a failed connection.
void set_timeouts(ServerSocket s, int seconds) {
    timeval timeout{seconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void set_no_delay(ServerSocket s) {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void shutdown_both(ServerSocket s) { ::shutdown(s, SHUT_RDWR); }
void close_socket(ServerSocket s) { ::close(s); }

}  // namespace server_net
