#pragma once
// One launcher takes every join link. A launcher started with a link while another runs
// on the same list hands the link over through the local channel (platform/link_channel.hpp)
// and exits; the running one's listener thread puts it in a small slot of its own (not
// g_servers_mutex) and wakes the window, whose next frame takes it and shows the dialog.
// The channel takes one link per connection, up to 2 KB and ended by a line feed or the
// end of the stream, from a client that sends it within kClientTimeout; anything else is
// dropped with a log line, and the client is told "NO" rather than "OK".
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace link_channel {
class Listener;
}

namespace link_handover {

inline constexpr auto kClientTimeout = std::chrono::seconds(2);
// How long a launcher handing a link over waits for the running one: it may still be
// starting (it takes the list's lock before it opens the channel).
inline constexpr auto kHandOverTimeout = std::chrono::seconds(10);

// The list file's canonical path (a link followed): what names the channel.
std::string list_identity(const std::string& list_file);

// ---- the slot between the listener and the window ----

// Keeps the link for the window (a newer one replaces one not yet taken) and wakes it.
void offer(std::string link);
// The link waiting for the window, once. UI thread.
std::optional<std::string> take();
// True while a link waits to be taken.
bool waiting();

// ---- the channel's messages ----

struct Message {
    std::optional<std::string> link;  // what the window is handed (it may still refuse it)
    std::string dropped;              // why not, for the log
};
// What arrived on one connection: bytes (at most 2 KB and a line feed were read), and
// whether the client's stream ended.
Message read_message(std::string_view bytes);

// ---- both ends ----

class Listener {
public:
    // Opens the channel of the list and serves it on a thread of its own; nothing (with a
    // log line) when the channel cannot be opened. Only while holding the list's lock.
    static std::unique_ptr<Listener> start(const std::string& list_file);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    explicit Listener(std::unique_ptr<link_channel::Listener> channel);
    void serve();
    std::unique_ptr<link_channel::Listener> m_channel;
    std::thread m_thread;
};

enum class Sent { Delivered, Refused, NoLauncher };
struct SendResult {
    Sent sent = Sent::NoLauncher;
    std::string reason;  // for Refused and NoLauncher
};
// Hands link to the launcher running on the list.
SendResult send(const std::string& list_file, std::string_view link);

}  // namespace link_handover
