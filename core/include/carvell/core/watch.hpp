#pragma once
// Watching servers: what a player asked to be called for (kept in the server's entry), the
// moments worth a call (a server coming online, a slot freeing on a full one), and where
// those calls go. The poller feeds each stored result in, outside g_servers_mutex.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "carvell/core/config.hpp"
#include "carvell/core/state.hpp"

namespace watch {

using Clock = std::chrono::steady_clock;

// A flapping server is announced at most once in this time.
inline constexpr std::chrono::seconds kAnnounceInterval{60};

// The entry's optional "watch": {"online": bool, "slot": bool}.
using Flags = WatchFlags;

// One stored result, copied out of its record under the lock.
struct Observation {
    std::uint64_t id = 0;
    bool online = false;
    std::string players, limit;  // as the record shows them ("?" when unknown)
    Flags flags;
    bool join = false;  // the player asked to join when a slot frees
    std::string name, ip, port;
};

enum class EventKind { CameOnline, SlotFree };

struct Event {
    std::uint64_t id = 0;
    EventKind kind = EventKind::CameOnline;
    bool notify = false;  // announce it (asked for, and not announced within the last minute)
    bool join = false;    // press PLAY for it (a slot freed and the player asked to join)
    std::string name, ip, port;
};

// Online with a known limit that the players reach.
bool is_full(bool online, const std::string& players, const std::string& limit);

// Turns results into events. A server's first result is no event: it was never seen before.
class EdgeDetector {
public:
    // The events this result makes, at most one.
    std::vector<Event> observe(const Observation& seen, Clock::time_point now);
    void forget(std::uint64_t id) { m_servers.erase(id); }
    std::size_t tracked() const { return m_servers.size(); }

private:
    struct Last {
        bool online = false;
        bool full = false;
        bool announced = false;
        Clock::time_point announced_at{};
    };
    std::unordered_map<std::uint64_t, Last> m_servers;
};

// The record's part of an observation (under the lock: copies only).
Observation observe_record(const Server& server);

// Reads the entry's flags; anything but booleans in an object is read as not set.
Flags read_flags(const json& entry);
// Stores the flags in the record's entry: written when a flag is set or the member was
// there already, so a file that never watched anything keeps its shape. False, with an
// error line, when the record has no entry.
bool store_flags(ConfigManager& config, const std::string& ip, const std::string& port, Flags flags);

// The launcher's detector: the poller hands it its stored results (never under the lock),
// and each event goes to the sink, on the poller's thread (so the sink must not block).
void set_sink(std::function<void(const Event&)> sink);
void observe_results(const std::vector<Observation>& results);

}  // namespace watch
