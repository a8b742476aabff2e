/*
 * Runs the server with its output in a temporary file, which the constructor polls for the port
 * and output() reads again from the start on each call. Both ways of ending the child, terminate()
 * and stop(), wait for it and then set the process id to -1, so a later call does nothing. The
 * destructor stops the server before it removes the file.
 */
#include "ref_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

RefServer::RefServer(const std::vector<std::string>& options, const std::vector<std::string>& prefix) {
    std::vector<std::string> words = prefix;
    words.insert(words.end(), {CARVELL_KIV_SERVER, "--port", "0"});
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char path[] = "/tmp/kiv_server_out_XXXXXX";
    // mkstemp writes the unique name over the X's, so path must be a writable array.
    int out = mkstemp(path);
    if (out < 0) return;
    m_output_file = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // Both streams share one open file and so one write position: neither overwrites the other's
    // lines.
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    pid_t pid = -1;
    // The p variant searches PATH, so a prefix can be a bare program name.
    if (posix_spawnp(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    if (pid <= 0) return;
    m_pid = pid;
    // The first line says "... listening on 127.0.0.1:PORT ...".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_port.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string text = output();
        const auto at = text.find("listening on ");
        const auto colon = at == std::string::npos ? std::string::npos : text.find(':', at + 13);
        if (colon != std::string::npos && text.find('\n', colon) != std::string::npos)
            m_port = std::to_string(std::atoi(text.c_str() + colon + 1));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RefServer::~RefServer() {
    stop();
    if (!m_output_file.empty()) unlink(m_output_file.c_str());
}

std::string RefServer::output() const {
    std::ifstream in(m_output_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int RefServer::terminate(int seconds) {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG gives 0 while the server still runs. Once it returns the id, the child is reaped
        // and the system may reuse that id, so it must not be signalled again.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return -1;
}

void RefServer::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
