/*
 * Starts the server with its standard output on a pipe, takes the port from the first line it
 * prints, and ends it with SIGKILL. The constructor blocks until that line or the end of the pipe
 * arrives. The process id it stores last is what stop() and the destructor work on, and -1 there
 * means nothing is left to end.
 */
#include "ref_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

RefServer::RefServer(const std::vector<std::string>& options) {
    std::vector<std::string> words = {CARVELL_KIV_SERVER, "--port", "0"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy by now. With this one left open, fgets would never see the end of
    // the pipe if the server died before printing.
    close(pipe_fds[1]);
    // The first line says "... listening on 127.0.0.1:PORT ...".
    FILE* out = fdopen(pipe_fds[0], "r");
    char line[512] = {};
    if (pid > 0 && out && std::fgets(line, sizeof line, out)) {
        const char* at = std::strstr(line, "listening on ");
        if (at) {
            // Skips the 13 characters of "listening on ", so the colon found is the one before the
            // port.
            const char* colon = std::strchr(at + 13, ':');
            if (colon) m_port = std::to_string(std::atoi(colon + 1));
        }
    }
    if (out) std::fclose(out);  // later lines go to a closed pipe: the server ignores SIGPIPE
    m_pid = pid;
}

RefServer::~RefServer() { stop(); }

void RefServer::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
