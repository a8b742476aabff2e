#pragma once
// Runs the reference listing server (tools/kiv_server) as a child process for a test; one
// implementation per system (ref_server_posix.cpp, ref_server_windows.cpp).
#include <string>
#include <vector>

class RefServer {
public:
    // Starts kiv_server on a free port with the given extra options; waits until it listens.
    // A prefix runs it through another program first (e.g. {"prlimit", "--nofile=16", "--"},
    // which keeps the process id). Its standard output and error go to a file: output().
    explicit RefServer(const std::vector<std::string>& options, const std::vector<std::string>& prefix = {});
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    bool running() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    std::string port() const { return m_port; }
    // Everything the server has written so far.
    std::string output() const;
    // Asks the server to stop (SIGTERM) and waits up to `seconds`; the wait status, or -1
    // if it did not end in time (it is killed then). On Windows it is ended at once and the
    // status is its exit code.
    int terminate(int seconds);
    void stop();

private:
    int m_pid = -1;
    void* m_process = nullptr;  // its handle, on Windows
    std::string m_port;
    std::string m_output_file;
};
