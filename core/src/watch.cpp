/*
 * Turns repeated observations of servers into events when one comes online or a full one gets a
 * free slot. EdgeDetector remembers the last state per server id and compares each new observation
 * with it. observe_results feeds a batch through the one shared detector and passes the events to
 * the sink, both under g_mutex. The flags that decide whether an event notifies are read from and
 * stored in the server's config entry.
 */
#include "carvell/core/watch.hpp"

#include <charconv>
#include <exception>
#include <mutex>

#include "carvell/core/config_file.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/state.hpp"

namespace watch {

namespace {

// A count as the record shows it, or -1 when it is not a plain number.
long long count_of(const std::string& text) {
    // from_chars stops at the first character it cannot use, so the ptr test is what rejects text
    // such as "12/40".
    long long value = -1;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty() || value < 0) return -1;
    return value;
}

// The first announcement is always allowed; later ones wait until kAnnounceInterval has passed
// since the last.
bool may_announce(bool announced, Clock::time_point last, Clock::time_point now) {
    return !announced || now - last >= kAnnounceInterval;
}

std::mutex g_mutex;  // the detector and the sink; held only for their own short work
EdgeDetector g_detector;
std::function<void(const Event&)> g_sink;

}  // namespace

// A limit of 0 or one that is not a number never counts as full.
bool is_full(bool online, const std::string& players, const std::string& limit) {
    const long long have = count_of(players);
    const long long room = count_of(limit);
    return online && have >= 0 && room > 0 && have >= room;
}

std::vector<Event> EdgeDetector::observe(const Observation& seen, Clock::time_point now) {
    const bool full = is_full(seen.online, seen.players, seen.limit);
    auto found = m_servers.find(seen.id);
    if (found == m_servers.end()) {
        // The first sighting only sets the baseline, so a server that is already online at startup
        // raises no event.
        m_servers.emplace(seen.id, Last{seen.online, full, false, {}});
        return {};
    }
    Last& last = found->second;
    Event event;
    bool edge = false;
    if (!last.online && seen.online) {
        event.kind = EventKind::CameOnline;
        event.notify = seen.flags.online;
        edge = true;
    } else if (last.full && seen.online && !full) {
        // full is never true for an offline server, so going offline also clears last.full and the
        // return raises CameOnline alone.
        event.kind = EventKind::SlotFree;
        event.notify = seen.flags.slot;
        event.join = seen.join;
        edge = true;
    }
    last.online = seen.online;
    last.full = full;
    if (!edge) return {};
    // Both kinds of event share one interval per server. It holds back only the notification: an
    // event with join set still goes out.
    event.notify = event.notify && may_announce(last.announced, last.announced_at, now);
    if (event.notify) {
        last.announced = true;
        last.announced_at = now;
    }
    if (!event.notify && !event.join) return {};
    event.id = seen.id;
    event.name = seen.name;
    event.ip = seen.ip;
    event.port = seen.port;
    return {std::move(event)};
}

Observation observe_record(const Server& server) {
    // The values are matched to the members by position, so their order must follow the
    // declaration of Observation.
    return Observation{server.id,   server.status == Status::Online, server.players, server.max_players,
                       server.watch, server.join_on_slot,            server.name,    server.ip,
                       server.port};
}

Flags read_flags(const json& entry) {
    Flags flags;
    if (!entry.is_object()) return flags;
    const auto member = entry.find("watch");
    if (member == entry.end() || !member->is_object()) return flags;
    const auto flag = [&](const char* key) {
        const auto it = member->find(key);
        return it != member->end() && it->is_boolean() && it->get<bool>();
    };
    flags.online = flag("online");
    flags.slot = flag("slot");
    return flags;
}

bool store_flags(ConfigManager& config, const std::string& ip, const std::string& port, Flags flags) {
    const int index = find_server_index_by_ip(config, ip, port);
    if (index == -1) {
        logger::err("Could not store what to watch on {}:{}: it has no entry in the config", ip, port);
        return false;
    }
    const std::string path = "servers/" + std::to_string(index) + "/watch";
    // With nothing chosen and nothing stored, the config is left untouched.
    if (!flags.any() && config.get(path).is_null()) return true;
    try {
        // A member of another type is replaced: the player's choice is what counts now.
        if (!config.get(path).is_object()) config.set(path, json::object());
        config.set(path + "/online", flags.online);
        config.set(path + "/slot", flags.slot);
        return true;
    } catch (const std::exception& e) {
        logger::err("Could not store what to watch on {}:{}: {}", ip, port, e.what());
        return false;
    }
}

void set_sink(std::function<void(const Event&)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

void observe_results(const std::vector<Observation>& results) {
    const auto now = Clock::now();
    // The sink runs while this lock is held, so it must not call set_sink or observe_results: the
    // mutex is not recursive.
    std::lock_guard lock(g_mutex);
    for (const Observation& seen : results)
        for (const Event& event : g_detector.observe(seen, now))
            if (g_sink) g_sink(event);
}

}  // namespace watch
