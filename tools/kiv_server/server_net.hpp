#pragma once
// The few socket and stop-signal calls of the server that differ between POSIX and
// Windows, one file per system (server_net_posix.cpp, server_net_windows.cpp).
#include <cstddef>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using ServerSocket = SOCKET;
inline constexpr ServerSocket kNoServerSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
using ServerSocket = int;
inline constexpr ServerSocket kNoServerSocket = -1;
#endif

namespace server_net {

// Starts the system's sockets and calls on_stop when the process is asked to end (SIGINT or
// SIGTERM; Ctrl+C, Ctrl+Break or the console closing). on_stop may run in a signal handler:
// it only sets a flag.
bool start(void (*on_stop)(), std::string& error);

// A socket listening on addr, or kNoServerSocket with the reason.
ServerSocket listen_on(const sockaddr_in& addr, std::string& error);
// The port a listening socket was given.
unsigned short local_port(ServerSocket listener);
// Waits up to ms for a client (or anything else to read).
bool wait_readable(ServerSocket s, int ms);
// The next client, or kNoServerSocket with the system's error code.
ServerSocket accept_client(ServerSocket listener, sockaddr_in& peer, int& error);
// Failures that concern only the connection being accepted, or a signal.
bool is_transient_accept_error(int error);
std::string error_text(int error);

// One send or receive: the bytes moved, or 0 or less when the connection failed or ended.
long send_some(ServerSocket s, const void* data, std::size_t size);
long recv_some(ServerSocket s, void* data, std::size_t size);
void set_timeouts(ServerSocket s, int seconds);
void set_no_delay(ServerSocket s);
void shutdown_both(ServerSocket s);
void close_socket(ServerSocket s);

}  // namespace server_net
