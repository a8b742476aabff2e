#include "carvell/core/poller.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "kivlist.h"
#include "carvell/core/address.hpp"
#include "carvell/core/history.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/memory.hpp"
#include "carvell/core/ui_wake.hpp"
#include "carvell/core/watch.hpp"
#include "carvell/core/utf8.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct ServerListener {
    std::uint64_t server;  // the record's id
    Clock::time_point next_update;
    bool busy = false;         // an exchange for it is in flight
    bool unreachable = false;  // its address is one the client never connects to: never due
    std::uint64_t seen_in_pass = 0;
    std::uint64_t generation = 0;  // the record's address generation it was set up for
    std::size_t index = 0;  // where the record stood at the last pass: where it is looked for first
};

// Rung when the poller should look at the records before the next one is due: one was
// added, or the poller should stop.
struct Bell {
    std::mutex mutex;
    std::condition_variable rung;
    std::uint64_t count = 0;  // guarded by mutex

    std::uint64_t current() {
        std::lock_guard lock(mutex);
        return count;
    }
    void ring() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        rung.notify_all();
    }
    // Until the bell rings after `seen`, or until `until`.
    void wait(std::uint64_t seen, Clock::time_point until) {
        std::unique_lock lock(mutex);
        rung.wait_until(lock, until, [&] { return count != seen; });
    }
};

Bell& bell() {
    static Bell the_bell;
    return the_bell;
}

// What the poller needs of a due record, copied under the lock.
struct DueServer {
    std::uint64_t id;
    std::string ip;
    std::string port;
    std::uint64_t generation = 0;  // the record's address generation when it came due
};

// How one exchange ended, everything copied out of the listing.
struct ExchangeOutcome {
    enum class Kind { Answered, Failed, NotStarted } kind;
    std::optional<ListingCopy> answer;
    std::string reason;
    int latency_ms = -1;
};

// What the log lines need of the record, copied while the lock is held and written after.
struct LogFields {
    std::string ip, port, players, max_players, version;
};

int count_of(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The outcome for the server's history: queued, never waiting on the database.
void record_history(std::uint64_t id, const ExchangeOutcome& outcome, const LogFields& f) {
    history::Sample sample;
    sample.at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    sample.online = outcome.kind == ExchangeOutcome::Kind::Answered;
    if (sample.online) {
        sample.players = count_of(f.players);
        sample.limit = count_of(f.max_players);
        sample.rtt_ms = outcome.latency_ms;
    }
    history::record(id, history::server_key(f.ip, f.port), sample);
}

std::string count_text(std::int32_t value) { return value < 0 ? "?" : std::to_string(value); }

// The record with the id: first where it stood at the last pass, which holds unless the
// window added, moved or deleted records meanwhile; then anywhere.
Server* find_by_id(std::vector<Server>& servers, std::uint64_t id, std::size_t where_last_seen) {
    if (where_last_seen < servers.size() && servers[where_last_seen].id == id) return &servers[where_last_seen];
    for (auto& server : servers)
        if (server.id == id) return &server;
    return nullptr;
}

std::string failure_reason(const kiv_listing& listing) {
    std::string reason = server_text(listing.reason, sizeof listing.reason);
    return reason.empty() ? "the exchange failed" : reason;
}

bool resolve_with_kivlist(const std::string& name, std::string& address, std::string& reason) {
    char text[16] = "";
    char why[KIV_REASON_SIZE] = "";
    if (kivResolveIPv4(name.c_str(), text, why, sizeof why, nullptr)) {
        address = text;
        return true;
    }
    reason = why;
    return false;
}

kiv_listing* open_with_kivlist(const std::string& host, const std::string& address, const std::string& port,
                               std::string& reason) {
    char why[KIV_REASON_SIZE] = "";
    kiv_listing* listing = createKivListingAt(host.c_str(), address.c_str(), port.c_str(), why, sizeof why, nullptr);
    if (!listing) reason = why;
    return listing;
}

// One name lookup, shared by every exchange that asks for the same name while it runs.
struct Lookup {
    std::string name;
    bool done = false;  // guarded by the resolver's mutex, as are the results
    bool ok = false;
    std::string address, reason;
};

// A few threads that run blocking name lookups. A lookup that hangs holds one thread
// (a name already being looked up is not asked again), never the poller. A thread stuck in
// one lookup past the exchange's limit is left to finish by itself and another takes its
// place, up to kMaxAbandoned left at once, so names that never answer starve no other
// name. A queued lookup whose exchange ended meanwhile is dropped unasked. The threads are
// detached and share their state with the resolver, so at exit the poller just leaves:
// a thread stuck in the system's resolver touches nothing that dies with the process's
// globals.
class Resolver {
public:
    using Fn = std::function<bool(const std::string&, std::string&, std::string&)>;

    Resolver(Fn resolve, Clock::duration limit) : m_shared(std::make_shared<Shared>()) {
        m_shared->resolve = std::move(resolve);
        m_shared->limit = limit;
    }
    ~Resolver() {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake.notify_all();
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    std::shared_ptr<Lookup> request(const std::string& name) {
        std::lock_guard lock(m_shared->mutex);
        for (auto& entry : m_shared->pending)
            if (auto running = entry.lock(); running && running->name == name && !running->done) return running;
        auto lookup = std::make_shared<Lookup>();
        lookup->name = name;
        m_shared->pending.push_back(lookup);
        m_shared->queue.push_back(lookup);
        abandon_stuck_threads(*m_shared, Clock::now());
        if (m_shared->idle == 0 && m_shared->threads < kMaxThreads) start_thread();
        m_shared->wake.notify_one();
        return lookup;
    }

    // Once a turn: threads stuck past the limit are replaced while lookups wait.
    void tend() {
        std::lock_guard lock(m_shared->mutex);
        abandon_stuck_threads(*m_shared, Clock::now());
        if (!m_shared->queue.empty() && m_shared->idle == 0 && m_shared->threads < kMaxThreads) start_thread();
    }

    // Reads a finished lookup's result; false while it runs.
    bool result(const Lookup& lookup, bool& ok, std::string& address, std::string& reason) {
        std::lock_guard lock(m_shared->mutex);
        if (!lookup.done) return false;
        ok = lookup.ok;
        address = lookup.address;
        reason = lookup.reason;
        return true;
    }

private:
    static constexpr int kMaxThreads = 8;
    static constexpr int kMaxAbandoned = 64;
    struct Worker {
        bool busy = false;
        bool abandoned = false;  // no longer counted: it ends when its lookup returns
        Clock::time_point since;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::weak_ptr<Lookup>> queue;    // an exchange that ended drops its lookup
        std::vector<std::weak_ptr<Lookup>> pending;  // queued or running
        std::vector<std::shared_ptr<Worker>> workers;
        int threads = 0, idle = 0, abandoned = 0;
        bool stop = false;
        Clock::duration limit{};
        Fn resolve;
    };

    // Called with the mutex held.
    static void abandon_stuck_threads(Shared& shared, Clock::time_point now) {
        for (auto& worker : shared.workers) {
            if (shared.abandoned >= kMaxAbandoned) return;
            if (!worker->busy || worker->abandoned || now - worker->since < shared.limit) continue;
            worker->abandoned = true;
            ++shared.abandoned;
            --shared.threads;
        }
    }

    // Called with the mutex held.
    void start_thread() {
        auto worker = std::make_shared<Worker>();
        try {
            std::thread([shared = m_shared, worker] { work(*shared, worker); }).detach();
            ++m_shared->threads;
            m_shared->workers.push_back(std::move(worker));
        } catch (const std::system_error&) {
            // No thread to be had: the lookup waits for a running one, or times out.
        }
    }

    static void work(Shared& shared, const std::shared_ptr<Worker>& worker) {
        std::unique_lock lock(shared.mutex);
        for (;;) {
            ++shared.idle;
            shared.wake.wait(lock, [&] { return shared.stop || !shared.queue.empty(); });
            --shared.idle;
            if (shared.stop) break;
            auto lookup = shared.queue.front().lock();
            shared.queue.pop_front();
            if (!lookup) continue;
            worker->busy = true;
            worker->since = Clock::now();
            const std::string name = lookup->name;
            lock.unlock();
            std::string address, reason;
            const bool ok = shared.resolve(name, address, reason);
            // The reason may end up in the record, which holds only well-formed text.
            reason = utf8::replace_invalid(reason);
            lock.lock();
            worker->busy = false;
            lookup->ok = ok;
            lookup->address = std::move(address);
            lookup->reason = std::move(reason);
            lookup->done = true;
            std::erase_if(shared.pending, [&](const std::weak_ptr<Lookup>& entry) {
                auto other = entry.lock();
                return !other || other == lookup;
            });
            if (worker->abandoned) break;
        }
        if (worker->abandoned)
            --shared.abandoned;
        else
            --shared.threads;
        std::erase(shared.workers, worker);
    }

    std::shared_ptr<Shared> m_shared;
};

// One exchange in flight: first its name lookup (host names only), then its listing.
struct Exchange {
    DueServer target;
    Clock::time_point deadline;
    std::shared_ptr<Lookup> lookup;
    kiv_listing* listing = nullptr;
    std::optional<ExchangeOutcome> outcome;  // set once it ended

    Exchange(DueServer due, Clock::time_point limit) : target(std::move(due)), deadline(limit) {}
    Exchange(Exchange&& other) noexcept
        : target(std::move(other.target)),
          deadline(other.deadline),
          lookup(std::move(other.lookup)),
          listing(std::exchange(other.listing, nullptr)),
          outcome(std::move(other.outcome)) {}
    Exchange& operator=(Exchange&& other) noexcept {
        if (this != &other) {
            freeKivListing(listing);
            target = std::move(other.target);
            deadline = other.deadline;
            lookup = std::move(other.lookup);
            listing = std::exchange(other.listing, nullptr);
            outcome = std::move(other.outcome);
        }
        return *this;
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() { freeKivListing(listing); }

    void end(ExchangeOutcome::Kind kind, std::string reason) {
        outcome = ExchangeOutcome{kind, std::nullopt, std::move(reason)};
        freeKivListing(std::exchange(listing, nullptr));
        lookup.reset();
    }
};

// True when storing the copy would change what the window shows of the record.
bool listing_differs(const ListingCopy& copy, const Server& server) {
    return server.status != Status::Online || !server.reason.empty() || server.players != copy.players ||
           server.max_players != copy.max_players || server.version != copy.version || server.netver != copy.netver ||
           server.desc != copy.desc || server.news != copy.news;
}

// Stores the outcome in the record. Only moves, small assignments and comparisons: runs
// under the lock. Returns the window's reasons to look again (ui_wake), none when nothing
// it shows changed.
unsigned store_outcome(ExchangeOutcome& outcome, Server& server) {
    server.updated = Clock::now();
    unsigned changes = 0;
    if (outcome.kind == ExchangeOutcome::Kind::Answered) {
        if (listing_differs(*outcome.answer, server)) changes |= ui_wake::kRecords;
        const auto icon_before = server.image.icon_generation;
        store_listing(std::move(*outcome.answer), server);
        if (server.image.icon_generation != icon_before) changes |= ui_wake::kRecords;
        server.reason.clear();
        if (server.latency_ms != outcome.latency_ms) changes |= ui_wake::kLatency;
        server.latency_ms = outcome.latency_ms;
    } else {
        if (server.status != Status::Offline || server.reason != outcome.reason) changes |= ui_wake::kRecords;
        server.status = Status::Offline;
        server.reason = outcome.reason;
    }
    return changes;
}

void log_outcome(const ExchangeOutcome& outcome, const LogFields& f) {
    switch (outcome.kind) {
        case ExchangeOutcome::Kind::NotStarted:
            logger::err("failed to create Kiv listing for {}:{}", f.ip, f.port);
            break;
        case ExchangeOutcome::Kind::Failed:
            logger::err("failed updating Kiv listing for {}:{}", f.ip, f.port);
            break;
        case ExchangeOutcome::Kind::Answered:
            logger::debug("got listing {}:{} - {}/{} players, version {}", f.ip, f.port, f.players, f.max_players,
                          f.version);
            return;
    }
    logger::debug("Kiv listing for {}:{} failed: {}", f.ip, f.port, outcome.reason);
}

// What one pass over the records found.
struct Pass {
    std::vector<DueServer> due;
    Clock::time_point next_due = Clock::time_point::max();  // the earliest record due later
    bool marked = false;    // a record was marked Offline (an address never connected to)
    bool deferred = false;  // a due record waits for room
};

// Attaches listeners to new records, drops those of erased records, and returns at most
// `room` records due in this pass (the rest stay due for the next one), marking them busy
// and due again a cadence after this pass. A record whose address the client never
// connects to (IPv6) is marked Offline with the reason when it is first seen and never
// comes due, so nothing is looked up or connected for it. That is decided again only when
// the record's address generation moves on (the player edited it).
Pass collect_due(std::vector<Server>& servers, std::unordered_map<std::uint64_t, ServerListener>& listeners,
                 Clock::time_point now, std::size_t room, Clock::duration cadence, std::uint64_t pass_number) {
    Pass pass;
    for (std::size_t index = 0; index < servers.size(); ++index) {
        Server& server = servers[index];
        auto [it, added] = listeners.try_emplace(server.id, ServerListener{server.id, now});
        ServerListener& listener = it->second;
        listener.seen_in_pass = pass_number;
        listener.index = index;
        if (added || listener.generation != server.address_generation) {
            // A new record, or one whose address the player changed: looked at afresh.
            listener.generation = server.address_generation;
            listener.next_update = now;
            listener.unreachable = false;
            if (auto why = address::unsupported_reason(server.ip)) {
                listener.unreachable = true;
                server.status = Status::Offline;
                server.reason = std::move(*why);
                pass.marked = true;
                continue;
            }
        }
        if (listener.unreachable || listener.busy) continue;
        if (now < listener.next_update) {
            pass.next_due = std::min(pass.next_due, listener.next_update);
            continue;
        }
        if (pass.due.size() >= room) {
            pass.deferred = true;
            continue;
        }
        listener.busy = true;
        listener.next_update = now + cadence;
        pass.due.push_back({server.id, server.ip, server.port, server.address_generation});
    }
    std::erase_if(listeners, [&](const auto& entry) { return entry.second.seen_in_pass != pass_number; });
    return pass;
}

// Frees the record's listener once its exchange ended; returns it (for when the record is
// next due, and where it stood), or null when the record is gone.
const ServerListener* release_listener(std::unordered_map<std::uint64_t, ServerListener>& listeners, std::uint64_t id) {
    auto it = listeners.find(id);
    if (it == listeners.end()) return nullptr;
    it->second.busy = false;
    return &it->second;
}

std::size_t descriptor_limit() {
#ifdef _WIN32
    return 1u << 20;  // sockets are handles: no small per-process table
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
#endif
}

// The loop over every exchange in flight.
class PollLoop {
public:
    PollLoop(const PollTiming& timing, const PollHooks& hooks)
        : m_timing(timing),
          m_resolve(hooks.resolve ? hooks.resolve : resolve_with_kivlist),
          m_open(hooks.open ? hooks.open : open_with_kivlist),
          m_resolver(m_resolve, timing.time_limit),
          m_room(in_flight_limit(timing.max_in_flight, descriptor_limit())) {}

    std::size_t room() const { return m_room > m_exchanges.size() ? m_room - m_exchanges.size() : 0; }
    bool empty() const { return m_exchanges.empty(); }

    void start(DueServer due, Clock::time_point now) {
        Exchange& ex = m_exchanges.emplace_back(std::move(due), now + m_timing.time_limit);
        // The port first: nothing is looked up for a listing that cannot start.
        if (kivParsePort(ex.target.port.c_str()) == 0) return ex.end(ExchangeOutcome::Kind::NotStarted, "invalid port");
        switch (kivNameKind(ex.target.ip.c_str())) {
            case KIV_NAME_HOST:
                ex.lookup = m_resolver.request(ex.target.ip);
                return;
            case KIV_NAME_IPV4:
                return open(ex, ex.target.ip);
            case KIV_NAME_IPV6:
                return ex.end(ExchangeOutcome::Kind::NotStarted, KIV_IPV6_REASON);
            default:
                return ex.end(ExchangeOutcome::Kind::NotStarted, "invalid address");
        }
    }

    // One turn: finished lookups start their listings, the sockets are waited on for at most
    // `wait`, ready exchanges move on, and those past their limit end.
    void turn(Clock::duration wait) {
        bool lookups_pending = false;
        bool socketless = false;
        m_waiting.clear();
        m_slots.clear();
        m_resolver.tend();
        for (std::size_t i = 0; i < m_exchanges.size(); ++i) {
            Exchange& ex = m_exchanges[i];
            if (ex.outcome) continue;
            if (ex.lookup) {
                bool ok = false;
                std::string address, reason;
                if (!m_resolver.result(*ex.lookup, ok, address, reason)) {
                    lookups_pending = true;
                    continue;
                }
                ex.lookup.reset();
                if (!ok) {
                    ex.end(ExchangeOutcome::Kind::NotStarted, reason.empty() ? kNotStartedReason : reason);
                    continue;
                }
                open(ex, address);
                if (ex.outcome) continue;
            }
            if (kivListingSocket(ex.listing) < 0) socketless = true;
            m_waiting.push_back(ex.listing);
            m_slots.push_back(i);
        }
        // A finished lookup is noticed at the next turn; a transport without a socket
        // (tests) cannot wake the wait.
        if (lookups_pending) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(10));
        if (socketless) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(2));
        const auto now = Clock::now();
        for (const auto& ex : m_exchanges)
            if (!ex.outcome) wait = std::min<Clock::duration>(wait, std::max<Clock::duration>(ex.deadline - now, {}));
        const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        m_ready.assign(m_waiting.size(), 0);
        if (kivWaitListings(m_waiting.data(), m_waiting.size(), wait_ms, m_ready.data()) < 0)
            std::fill(m_ready.begin(), m_ready.end(), 1);  // update them all; failures show there
        for (std::size_t k = 0; k < m_slots.size(); ++k)
            if (m_ready[k]) step(m_exchanges[m_slots[k]]);
        const auto after = Clock::now();
        for (auto& ex : m_exchanges)
            if (!ex.outcome && after >= ex.deadline)
                ex.end(ex.listing ? ExchangeOutcome::Kind::Failed : ExchangeOutcome::Kind::NotStarted, kTimedOutReason);
    }

    // Hands out the exchanges that ended.
    std::vector<Exchange> take_finished() {
        std::vector<Exchange> done;
        for (auto it = m_exchanges.begin(); it != m_exchanges.end();) {
            if (it->outcome) {
                done.push_back(std::move(*it));
                it = m_exchanges.erase(it);
            } else {
                ++it;
            }
        }
        return done;
    }

private:
    void open(Exchange& ex, const std::string& address) {
        std::string reason;
        ex.listing = m_open(ex.target.ip, address, ex.target.port, reason);
        if (ex.listing) return;
        // The reason goes into the record, which holds only well-formed text.
        ex.end(ExchangeOutcome::Kind::NotStarted, reason.empty() ? kNotStartedReason : utf8::replace_invalid(reason));
    }

    void step(Exchange& ex) {
        const int status = updateKivListing(ex.listing);
        if (status == KIV_IN_PROGRESS) return;
        if (status == KIV_FAILED) return ex.end(ExchangeOutcome::Kind::Failed, failure_reason(*ex.listing));
        const long long round_trip = kivListingRoundTripUs(ex.listing);
        // The unsupported outcome sends no request: no round trip to show.
        const int latency = round_trip < 0 ? -1 : static_cast<int>((round_trip + 500) / 1000);
        ex.outcome = ExchangeOutcome{ExchangeOutcome::Kind::Answered, copy_listing(*ex.listing), "", latency};
        freeKivListing(std::exchange(ex.listing, nullptr));
    }

    PollTiming m_timing;
    Resolver::Fn m_resolve;
    decltype(PollHooks::open) m_open;
    Resolver m_resolver;
    std::size_t m_room;
    std::vector<Exchange> m_exchanges;
    // Scratch for each turn's wait, kept to spare allocations.
    std::vector<kiv_listing*> m_waiting;
    std::vector<std::size_t> m_slots;
    std::vector<unsigned char> m_ready;
};

}  // namespace

std::string server_text(const char* text, std::size_t limit) {
    if (text == nullptr) return {};
    return utf8::replace_invalid(std::string_view(text, strnlen(text, limit)));
}

ListingCopy copy_listing(const kiv_listing& listing) {
    ListingCopy copy;
    copy.players = count_text(listing.players);
    copy.max_players = count_text(listing.max_players);
    copy.version = count_text(listing.version);
    copy.netver = listing.netver[0] != '\0' ? server_text(listing.netver, sizeof listing.netver) : "?";
    copy.desc = server_text(listing.info, KIV_MAX_MESSAGE);
    copy.news = server_text(listing.news, KIV_MAX_MESSAGE);
    if (listing.icon != nullptr && listing.icon_bytes > 0 && listing.icon_bytes <= KIV_MAX_MESSAGE) {
        copy.icon = std::make_unique<char[]>(listing.icon_bytes);
        std::memcpy(copy.icon.get(), listing.icon, listing.icon_bytes);
        copy.icon_bytes = listing.icon_bytes;
    }
    return copy;
}

void store_listing(ListingCopy&& copy, Server& server) {
    server.players = std::move(copy.players);
    server.max_players = std::move(copy.max_players);
    server.version = std::move(copy.version);
    server.netver = std::move(copy.netver);
    server.desc = std::move(copy.desc);
    server.news = std::move(copy.news);
    // Through adoptIcon, so new bytes get a new generation and are decoded again.
    server.image.adoptIcon(std::move(copy.icon), copy.icon_bytes);
    server.status = Status::Online;
}

void copy_listing_into_server(const kiv_listing& listing, Server& server) {
    store_listing(copy_listing(listing), server);
}

std::size_t in_flight_limit(std::size_t wanted, std::size_t descriptor_limit) {
    // The program's own files, the log, the window and the resolver's sockets keep some.
    constexpr std::size_t kReserved = 64;
    const std::size_t spare = descriptor_limit > kReserved ? descriptor_limit - kReserved : 0;
    return std::max<std::size_t>(1, std::min(wanted, spare));
}

void wake_poller() { bell().ring(); }

void poll_servers(std::vector<Server>& servers, std::recursive_mutex& mutex, const std::atomic<bool>& exit,
                  const PollTiming& timing, const PollHooks& hooks) {
    // The trusted roots take seconds to read on some systems: beside the loop, so only TLS
    // exchanges wait for them. Joined at the end (the exit path that cannot wait detaches
    // the whole poller).
    kivExpectTrustedRoots();
    std::thread roots([] { kivLoadTrustedRoots(); });
    struct JoinRoots {
        std::thread& thread;
        ~JoinRoots() { thread.join(); }
    } join_roots{roots};
    std::unordered_map<std::uint64_t, ServerListener> listeners;
    PollLoop loop(timing, hooks);
    Clock::time_point last_release{};
    Clock::time_point next_pass = Clock::now();
    std::uint64_t pass_number = 0;
    std::uint64_t rung = bell().current();
    while (!exit.load()) {
        const auto now = Clock::now();
        const std::uint64_t ringing = bell().current();
        if (now >= next_pass || ringing != rung) {
            rung = ringing;
            Pass pass;
            {
                std::lock_guard lock(mutex);
                pass = collect_due(servers, listeners, now, loop.room(), timing.cadence, ++pass_number);
            }
            if (pass.marked) ui_wake::post(ui_wake::kRecords);
            const bool started = !pass.due.empty();
            for (auto& target : pass.due) loop.start(std::move(target), now);
            // Records left due for want of room are looked at again soon; otherwise the
            // poller rests until the next one is due (or the bell rings).
            next_pass = pass.deferred ? std::min(pass.next_due, now + timing.pass) : pass.next_due;
            // Exchanges churn the heap; give their freed pages back now and then.
            if (started && now - last_release >= timing.cadence) {
                platform::return_free_memory();
                last_release = now;
            }
        }
        if (loop.empty()) {
            // A missed ring costs at most a cadence.
            bell().wait(rung, std::min(next_pass, Clock::now() + timing.cadence));
            continue;
        }
        const auto until_pass = std::max<Clock::duration>(next_pass - Clock::now(), {});
        loop.turn(std::min<Clock::duration>(timing.step, until_pass));
        if (exit.load()) return;
        std::vector<Exchange> finished = loop.take_finished();
        if (finished.empty()) continue;
        std::vector<std::optional<LogFields>> fields(finished.size());
        unsigned changes = 0;
        std::vector<watch::Observation> observed;
        observed.reserve(finished.size());
        {
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < finished.size(); ++i) {
                Exchange& ex = finished[i];
                const ServerListener* listener = release_listener(listeners, ex.target.id);
                if (listener) next_pass = std::min(next_pass, listener->next_update);
                // The record may have been erased, or its address changed, while the exchange ran.
                Server* server = find_by_id(servers, ex.target.id, listener ? listener->index : servers.size());
                if (server && server->address_generation == ex.target.generation) {
                    changes |= store_outcome(*ex.outcome, *server);
                    observed.push_back(watch::observe_record(*server));
                    fields[i] = LogFields{server->ip, server->port, server->players, server->max_players,
                                          server->version};
                }
            }
        }
        if (changes != 0) ui_wake::post(changes);
        watch::observe_results(observed);
        // Logging may block (a paused console): never with the lock held.
        for (std::size_t i = 0; i < finished.size(); ++i) {
            const ExchangeOutcome& outcome = *finished[i].outcome;
            if (fields[i]) record_history(finished[i].target.id, outcome, *fields[i]);
            if (fields[i])
                log_outcome(outcome, *fields[i]);
            else if (outcome.kind == ExchangeOutcome::Kind::NotStarted)
                log_outcome(outcome, LogFields{finished[i].target.ip, finished[i].target.port, {}, {}, {}});
        }
    }
}

void request_kiv_lists() { poll_servers(g_servers, g_servers_mutex, g_exit, PollTiming{}); }

PollerThread::PollerThread(std::function<void()> body) {
    std::promise<void> done;
    m_done = done.get_future();
    m_thread = std::thread([body = std::move(body), done = std::move(done)]() mutable {
        body();
        done.set_value();
    });
}

PollerThread::~PollerThread() {
    if (m_thread.joinable()) m_thread.join();
}

bool PollerThread::finishWithin(std::chrono::milliseconds limit) {
    if (!m_thread.joinable()) return true;
    if (m_done.wait_for(limit) == std::future_status::ready) {
        m_thread.join();
        return true;
    }
    m_thread.detach();
    return false;
}
