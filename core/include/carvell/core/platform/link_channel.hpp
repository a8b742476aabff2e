#pragma once
// The local channel through which a launcher started with a join link hands the link to
// the launcher already running on the same list. Only the same user on the same machine
// reaches it: on Linux a Unix socket (mode 0600, checked by the peer's credentials) in a
// folder only the user can open ($XDG_RUNTIME_DIR, else /tmp/carvell-online-<uid>, mode
// 0700); on Windows a named pipe that rejects remote clients and whose access list names
// the user alone. The endpoint's name is derived from the list's canonical path (and the
// user's SID on Windows), so launchers of different lists never meet. Each OS has its own
// implementation file, chosen by the build.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace link_channel {

using Deadline = std::chrono::steady_clock::time_point;

// One client, on the listening side.
class Connection {
public:
    virtual ~Connection() = default;
    // Up to size bytes as they arrive, waiting until deadline: the count, 0 at the end of
    // the client's stream, -1 when the time ran out or reading failed.
    virtual long read(char* buffer, std::size_t size, Deadline deadline) = 0;
    // The reply; a client that does not read it is not waited for past deadline.
    virtual void reply(std::string_view text, Deadline deadline) = 0;
};

class Listener {
public:
    virtual ~Listener() = default;
    // The next client of this user: nothing once stop() was called, or when the channel
    // failed (the reason then in error()).
    virtual std::unique_ptr<Connection> accept() = 0;
    // From any thread: accept() returns nothing from now on.
    virtual void stop() = 0;
    virtual const std::string& error() const = 0;
    // The socket's path or the pipe's name, for the log.
    virtual const std::string& name() const = 0;
};

// Opens the channel of the list file at list_path (canonical). Only while holding the
// list's InstanceLock: a channel left by a launcher that died is taken over. Nothing when
// it cannot be opened, with the reason in error.
std::unique_ptr<Listener> listen(const std::string& list_path, std::string& error);

// Connects to the channel of the list at list_path, sends message and reads the reply up
// to its first line feed, waiting at most until deadline (the running launcher may still
// be opening its channel). Nothing when no launcher answered, with the reason in error.
std::optional<std::string> exchange(const std::string& list_path, std::string_view message, Deadline deadline,
                                    std::string& error);

// The program's arguments after its name, as UTF-8 (Windows reads its wide command line).
std::vector<std::string> arguments(int argc, char** argv);

// Where a launcher started by a link must work so that it uses the same list as one
// started from the menu: the installed copy's data folder on Windows (%APPDATA%\Carvell
// Online, when the program sits beside the installer's uninstall.exe), nothing where the
// start-up itself takes care of it (Linux: the desktop entry runs the start-up script,
// which moves to the data folder) or for a copy that was not installed.
std::optional<std::filesystem::path> installed_list_folder();

}  // namespace link_channel
