#pragma once
// Runs the reference listing server (tools/kiv_server) as a child process for a test.
#include <string>
#include <vector>

class RefServer {
public:
    // Starts kiv_server on a free port with the given extra options; waits until it listens.
    explicit RefServer(const std::vector<std::string>& options);
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    bool running() const { return m_pid > 0; }
    std::string port() const { return m_port; }
    void stop();

private:
    int m_pid = -1;
    std::string m_port;
};
