/*
 * Passes one short message and a one-line answer between two processes of the same user over a
 * Unix stream socket. The serving process calls listen() and takes clients one by one through
 * accept(); another process calls exchange(), which connects, sends and waits for the answer. Both
 * sides derive the socket's path from list_path alone, so they meet only when they pass exactly
 * the same text. Failures come back as text in error, or in the listener's own error once it
 * exists.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "carvell/core/logger.hpp"
#include "carvell/core/platform/link_channel.hpp"
#include "link_channel_name.hpp"

namespace link_channel {

namespace {

std::string reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Clamped to 0..60000 for poll(): a passed deadline gives 0, which still checks once without
// waiting, and never a negative number, which would wait forever. A deadline 90 seconds away gives
// 60000, so one wait lasts a minute at most.
int milliseconds_until(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 60'000)));
}

// A folder only this user can open: a real folder (not a link), owned by the user, with
// no access for the group or others.
bool private_folder(const std::string& path) {
    struct stat info {};
    // lstat() looks at the link itself, so a symlink fails S_ISDIR. Mode 0755 & 077 leaves 055 and
    // is refused; 0700 leaves 0.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

std::optional<std::string> socket_folder(std::string& error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && private_folder(runtime))
        return std::string(runtime);
    const std::string folder = "/tmp/carvell-online-" + std::to_string(::getuid());
    // EEXIST is accepted because an earlier run may have made the folder. Anyone may create names
    // in /tmp, so the check below still has to prove whose folder it is.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = reason(("cannot make " + folder).c_str(), errno);
        return std::nullopt;
    }
    if (!private_folder(folder)) {
        error = folder + " is not a folder of this user's alone";
        return std::nullopt;
    }
    return folder;
}

// Also fills path, which the callers need for their messages and for unlinking. For example,
// /run/user/1000 gives a path of 51 characters: 14 for the folder, 16 for "/carvell-online-", 16
// for the key and 5 for ".sock".
std::optional<sockaddr_un> socket_address(const std::string& list_path, std::string& path, std::string& error) {
    const auto folder = socket_folder(error);
    if (!folder) return std::nullopt;
    path = *folder + "/carvell-online-" + channel_key(list_path) + ".sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps room for the ending zero byte that the copy below includes; a cut path would
    // name another socket.
    if (path.size() >= sizeof(address.sun_path)) {
        error = "the socket's path " + path + " is too long";
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The kernel records these credentials when the client connects, so the client cannot choose them.
// A failed lookup counts as another user.
bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

class SocketConnection final : public Connection {
public:
    explicit SocketConnection(int fd) : m_fd(fd) {}
    ~SocketConnection() override { ::close(m_fd); }
    // Returns the bytes read, 0 once the client has shut its sending side, or -1 on timeout or
    // failure. Each retry computes the remaining time afresh, so interruptions do not extend the
    // deadline.
    long read(char* buffer, std::size_t size, Deadline deadline) override {
        for (;;) {
            pollfd waiting{m_fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return -1;
            const ssize_t got = ::recv(m_fd, buffer, size, 0);
            // The accepted socket is non-blocking: if the data poll() announced is gone, recv()
            // gives EAGAIN and the loop waits again instead of hanging past the deadline.
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return got < 0 ? -1 : static_cast<long>(got);
        }
    }
    void reply(std::string_view text, Deadline) override {
        // A few bytes into an empty socket buffer: sent at once, or not at all.
        [[maybe_unused]] const ssize_t sent = ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

private:
    int m_fd;
};

// Owns the listening socket, both ends of the stop pipe and the socket file, and releases them all
// on destruction.
class SocketListener final : public Listener {
public:
    SocketListener(int fd, std::string path, int stop_read, int stop_write)
        : m_fd(fd), m_stop_read(stop_read), m_stop_write(stop_write), m_path(std::move(path)) {}
    ~SocketListener() override {
        ::close(m_fd);
        ::unlink(m_path.c_str());
        ::close(m_stop_read);
        ::close(m_stop_write);
    }
    // Blocks without a time limit until a client of this user arrives, stop() is called or a call
    // fails. The last two both return null; only a failure writes m_error, which is how a caller
    // tells them apart.
    std::unique_ptr<Connection> accept() override {
        while (!m_stopped) {
            pollfd waiting[2] = {{m_fd, POLLIN, 0}, {m_stop_read, POLLIN, 0}};
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR) continue;
                m_error = reason("cannot wait for a client", errno);
                return nullptr;
            }
            if (m_stopped || (waiting[1].revents & POLLIN)) return nullptr;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                // These concern a single attempt, such as a client that gave up while queued, so
                // the listener goes on waiting.
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
                m_error = reason("cannot take a client", errno);
                return nullptr;
            }
            if (!same_user(client)) {
                ::close(client);
                logger::warn("Refused a client of another user on the link channel");
                continue;
            }
            return std::make_unique<SocketConnection>(client);
        }
        return nullptr;
    }
    void stop() override {
        // The flag is set before the byte is written, so an accept() woken by the pipe already
        // sees it. The byte is never read back: the pipe stays readable and later calls return at
        // once too.
        m_stopped = true;
        [[maybe_unused]] const ssize_t written = ::write(m_stop_write, "x", 1);
    }
    const std::string& error() const override { return m_error; }
    const std::string& name() const override { return m_path; }

private:
    int m_fd;
    int m_stop_read;
    int m_stop_write;
    std::string m_path;
    std::string m_error;
    std::atomic<bool> m_stopped{false};
};

// send() may take only part of the text, so the sent part is cut off and the rest tried again.
// Empty text succeeds without a call.
bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

std::unique_ptr<Listener> listen(const std::string& list_path, std::string& error) {
    std::string path;
    const auto address = socket_address(list_path, path, error);
    if (!address) return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = reason("cannot make a socket", errno);
        return nullptr;
    }
    // The list's lock is held: a socket found here was left by a launcher that died.
    ::unlink(path.c_str());
    // bind() creates the socket file under the process's umask, so the mask closes it to others
    // from its first moment. The umask belongs to the whole process and is put back straight
    // after.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    ::umask(old_mask);
    if (bound == 0) ::chmod(path.c_str(), 0600);
    int stop[2] = {-1, -1};
    // When bind() failed, chmod() was skipped and umask() does not touch errno, so errno still
    // holds the reason here.
    if (bound != 0 || ::listen(fd, 8) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        error = reason(("cannot listen on " + path).c_str(), errno);
        ::close(fd);
        // Only a file that this bind() made is removed.
        if (bound == 0) ::unlink(path.c_str());
        return nullptr;
    }
    return std::make_unique<SocketListener>(fd, path, stop[0], stop[1]);
}

std::optional<std::string> exchange(const std::string& list_path, std::string_view message, Deadline deadline,
                                    std::string& error) {
    std::string path;
    const auto address = socket_address(list_path, path, error);
    if (!address) return std::nullopt;
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = reason("cannot make a socket", errno);
            return std::nullopt;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) break;
        // Saved first, because close() may overwrite errno.
        const int failure = errno;
        ::close(fd);
        // The running launcher takes its list's lock before it opens the channel.
        if ((failure == ENOENT || failure == ECONNREFUSED) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        error = reason(("cannot reach " + path).c_str(), failure);
        return std::nullopt;
    }
    std::string answer;
    // After the message the sending side alone is shut: the server's read() then returns 0 as the
    // end of the message, while the answer can still come back.
    if (!send_all(fd, message)) {
        error = reason("cannot send the link", errno);
    } else {
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                error = "the running launcher did not answer";
                break;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                error = "the running launcher closed the channel without an answer";
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
            // The answer may arrive in pieces, so the whole text is searched each time. The line
            // break and whatever follows it are dropped.
            if (const auto end = answer.find('\n'); end != std::string::npos) {
                answer.resize(end);
                ::close(fd);
                return answer;
            }
            // Bounds what a peer that never ends its line can make this side store. The line break
            // is looked for first, so a last piece that passes 256 but completes the line still
            // counts.
            if (answer.size() > 256) {
                error = "the running launcher's answer is not one";
                break;
            }
        }
    }
    ::close(fd);
    return std::nullopt;
}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

// There is no such folder on Linux, so the caller gets nothing here.
std::optional<std::filesystem::path> installed_list_folder() { return std::nullopt; }

}  // namespace link_channel
