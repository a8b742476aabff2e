#pragma once
// Loopback sockets for the tests' fake servers, on Windows sockets or POSIX sockets.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using test_socket = SOCKET;
constexpr test_socket kNoSocket = INVALID_SOCKET;
inline void close_socket(test_socket s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using test_socket = int;
constexpr test_socket kNoSocket = -1;
inline void close_socket(test_socket s) { ::close(s); }
#endif

namespace testnet {

// Starts the platform's sockets once for the whole test binary.
void startup();

class Listener {
public:
    Listener();  // 127.0.0.1 on a free port
    ~Listener();
    std::uint16_t port() const { return m_port; }
    std::string port_text() const { return std::to_string(m_port); }
    // Waits for one client; kNoSocket after the timeout.
    test_socket accept_one(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close();

private:
    test_socket m_socket = kNoSocket;
    std::uint16_t m_port = 0;
};

bool send_all(test_socket s, const std::vector<unsigned char>& bytes);
// Reads exactly n bytes (or fewer when the peer closes or the timeout passes).
std::vector<unsigned char> recv_n(test_socket s, std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(3));
// A port that nothing listens on.
std::uint16_t closed_port();
void set_env(const char* name, const char* value);

}  // namespace testnet
