/*
 * Keeps the server records current from a background thread. Each pass collects the due records
 * under the lock, runs one network exchange per record without it, then takes the lock again to
 * store the result. Between those steps a record is known only by its id and copied strings,
 * because the vector may change while unlocked. The exit flag is checked between client steps and
 * between servers, so a stop request ends the loop early. PollerThread runs such a loop and lets
 * shutdown wait for it with a time limit.
 */
#include "poller.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "kivlist.h"
#include "logger.hpp"
#include "utils/memory.hpp"
#include "utils/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Schedule entry, local to poll_servers and used by that one thread, so changing it needs no lock.
struct ServerListener {
    std::uint64_t server;  // the record's id
    Clock::time_point next_update;
};

// What the poller needs of a due record, copied under the lock.
struct DueServer {
    std::uint64_t id;
    std::string ip;
    std::string port;
};

// How one exchange ended, everything copied out of the listing.
struct ExchangeOutcome {
    // NotStarted means no listing could be created; Failed covers both a reported failure and a
    // timeout.
    enum class Kind { Answered, Failed, NotStarted } kind;
    // Set exactly when kind is Answered; store_outcome dereferences it on that condition alone.
    std::optional<ListingCopy> answer;
    std::string reason;
    int latency_ms = -1;
};

// What the log lines need of the record, copied while the lock is held and written after.
struct LogFields {
    std::string ip, port, players, max_players, version;
};

// Negative counts mean unknown: -1 gives "?", while 0 gives "0".
std::string count_text(std::int32_t value) { return value < 0 ? "?" : std::to_string(value); }

// Length of the UTF-8 sequence that the byte announces (1 for anything that cannot lead one).
std::size_t announced_length(unsigned char lead) {
    // Tested from the highest range down: 0xE2 fails the first test and gives 3, a stray
    // continuation byte such as 0x82 falls through to 1.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The pointer is good only while the lock is held and the vector is unchanged, so it must not be
// kept across an exchange.
Server* find_by_id(std::vector<Server>& servers, std::uint64_t id) {
    for (auto& server : servers)
        if (server.id == id) return &server;
    return nullptr;
}

enum class DriveResult { Ready, Failed, TimedOut, Exit };

// Steps the client until it is ready, fails, runs out of time or exit is requested. The status is
// tested before the exit flag and the deadline, so an answer that arrives on the last step still
// counts.
DriveResult drive(kiv_listing* listing, const std::atomic<bool>& exit, const PollTiming& timing) {
    const auto deadline = Clock::now() + timing.time_limit;
    for (;;) {
        int status = updateKivListing(listing);
        if (status == KIV_READY) return DriveResult::Ready;
        if (status == KIV_FAILED) return DriveResult::Failed;
        if (exit.load()) return DriveResult::Exit;
        if (Clock::now() >= deadline) return DriveResult::TimedOut;
        std::this_thread::sleep_for(timing.step);
        // Checked again after the sleep, so a stop request during it does not cost another client
        // step.
        if (exit.load()) return DriveResult::Exit;
    }
}

std::string failure_reason(const kiv_listing& listing) {
    std::string reason = server_text(listing.reason, sizeof listing.reason);
    return reason.empty() ? "the exchange failed" : reason;
}

// Runs one exchange with the server; nullopt when exit was asked for meanwhile.
std::optional<ExchangeOutcome> exchange(const DueServer& target, const std::atomic<bool>& exit,
                                        const PollTiming& timing) {
    // Taken before the listing is created, so the latency includes its creation and the sleeps
    // between steps.
    const auto start = Clock::now();
    char why[KIV_REASON_SIZE] = "";
    kiv_listing* listing = createKivListingWithReason(target.ip.c_str(), target.port.c_str(), why, sizeof why);
    if (!listing) {
        std::string reason = server_text(why, sizeof why);
        if (reason.empty()) reason = kNotStartedReason;
        return ExchangeOutcome{ExchangeOutcome::Kind::NotStarted, std::nullopt, std::move(reason)};
    }
    // Frees the listing on each return below, so whatever leaves this function must be a copy, as
    // failure_reason and copy_listing provide.
    std::unique_ptr<kiv_listing, decltype(&freeKivListing)> owner(listing, &freeKivListing);
    switch (drive(listing, exit, timing)) {
        case DriveResult::Exit:
            return std::nullopt;
        case DriveResult::TimedOut:
            return ExchangeOutcome{ExchangeOutcome::Kind::Failed, std::nullopt, kTimedOutReason};
        case DriveResult::Failed:
            return ExchangeOutcome{ExchangeOutcome::Kind::Failed, std::nullopt, failure_reason(*listing)};
        case DriveResult::Ready:
            break;
    }
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return ExchangeOutcome{ExchangeOutcome::Kind::Answered, copy_listing(*listing), "",
                           static_cast<int>(latency.count())};
}

// Stores the outcome in the record. Only moves and small assignments: runs under the lock.
void store_outcome(ExchangeOutcome& outcome, Server& server) {
    // Set for failures too: it records the last attempt, not the last answer.
    server.updated = Clock::now();
    if (outcome.kind == ExchangeOutcome::Kind::Answered) {
        store_listing(std::move(*outcome.answer), server);
        server.reason.clear();
        server.latency_ms = outcome.latency_ms;
    } else {
        // Players, version, icon and latency keep their values from the last answer; only the
        // status and reason change.
        server.status = Status::Offline;
        server.reason = outcome.reason;
    }
}

// Failures give two lines, an error naming the server and a debug line with the reason; an answer
// returns after its single debug line.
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

// Attaches listeners to new records, drops those of erased records, and returns the
// records due in this pass.
std::vector<DueServer> collect_due(std::vector<Server>& servers, std::vector<ServerListener>& listeners,
                                   Clock::time_point now) {
    std::vector<DueServer> due;
    // Runs before the loop so that the schedule does not grow with ids of erased records.
    std::erase_if(listeners, [&](const ServerListener& l) { return find_by_id(servers, l.server) == nullptr; });
    for (const auto& server : servers) {
        auto it = std::find_if(listeners.begin(), listeners.end(),
                               [&](const ServerListener& l) { return l.server == server.id; });
        if (it == listeners.end()) {
            // A new record is only registered here; its first exchange comes in the next pass.
            listeners.push_back({server.id, Clock::now()});
            continue;
        }
        if (now < it->next_update) continue;
        due.push_back({server.id, server.ip, server.port});
    }
    return due;
}

void set_next_update(std::vector<ServerListener>& listeners, std::uint64_t id, Clock::time_point when) {
    for (auto& l : listeners)
        if (l.server == id) l.next_update = when;
}

}  // namespace

std::string server_text(const char* text, std::size_t limit) {
    if (text == nullptr) return {};
    const std::string_view bounded(text, strnlen(text, limit));
    if (utf8::is_valid(bounded)) return std::string(bounded);
    std::string clean;
    clean.reserve(bounded.size());
    for (std::size_t i = 0; i < bounded.size();) {
        const std::size_t length = announced_length(static_cast<unsigned char>(bounded[i]));
        const std::string_view sequence = bounded.substr(i, length);
        // substr shortens a sequence cut off by the end of the text, hence the length comparison.
        if (sequence.size() == length && utf8::is_valid(sequence)) {
            clean.append(sequence);
            i += length;
        } else {
            clean.push_back('?');
            // Advances one byte, not the announced length, so valid text right after a bad lead
            // byte is kept.
            ++i;
        }
    }
    return clean;
}

// Does the allocating and text cleaning, so that poll_servers can finish it before taking the lock
// and only move the results under it.
ListingCopy copy_listing(const kiv_listing& listing) {
    ListingCopy copy;
    copy.players = count_text(listing.players);
    copy.max_players = count_text(listing.max_players);
    copy.version = count_text(listing.version);
    copy.netver = listing.netver[0] != '\0' ? server_text(listing.netver, sizeof listing.netver) : "?";
    copy.desc = server_text(listing.info, KIV_MAX_MESSAGE);
    copy.news = server_text(listing.news, KIV_MAX_MESSAGE);
    // An icon that is empty or over the message limit is left out; the rest of the listing is
    // still used.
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

// Takes no lock itself; a caller passing a shared record must hold the mutex.
void copy_listing_into_server(const kiv_listing& listing, Server& server) {
    store_listing(copy_listing(listing), server);
}

void poll_servers(std::vector<Server>& servers, std::recursive_mutex& mutex, const std::atomic<bool>& exit,
                  const PollTiming& timing) {
    std::vector<ServerListener> listeners;
    Clock::time_point last_release{};
    while (!exit.load()) {
        // One timestamp serves the whole pass, both for deciding what is due and for scheduling
        // the next update.
        const auto now = Clock::now();
        std::vector<DueServer> due;
        {
            std::lock_guard lock(mutex);
            due = collect_due(servers, listeners, now);
        }
        for (const auto& target : due) {
            if (exit.load()) return;
            std::optional<ExchangeOutcome> outcome = exchange(target, exit, timing);
            if (!outcome) return;
            // Counted from the start of the pass, so slow exchanges do not add to the interval:
            // with a 60 s cadence and an exchange ending 8 s in, the next is due at 60 s, not 68
            // s. Failures wait just as long.
            set_next_update(listeners, target.id, now + timing.cadence);
            std::optional<LogFields> fields;
            {
                std::lock_guard lock(mutex);
                // The record may have been erased while the exchange ran.
                if (Server* server = find_by_id(servers, target.id)) {
                    store_outcome(*outcome, *server);
                    // Copied after the store, so the log line shows the new counts.
                    fields = LogFields{server->ip, server->port, server->players, server->max_players,
                                       server->version};
                }
            }
            // Logging may block (a paused console): never with the lock held.
            if (fields)
                log_outcome(*outcome, *fields);
            else if (outcome->kind == ExchangeOutcome::Kind::NotStarted)
                log_outcome(*outcome, LogFields{target.ip, target.port, {}, {}, {}});
        }
        // Exchanges churn the heap; give their freed pages back now and then.
        if (!due.empty() && now - last_release >= timing.cadence) {
            platform::return_free_memory();
            last_release = now;
        }
        // Bounds the idle time between passes, and so how late a due or new record is noticed.
        std::this_thread::sleep_for(timing.pass);
    }
}

void request_kiv_lists() { poll_servers(g_servers, g_servers_mutex, g_exit, PollTiming{}); }

PollerThread::PollerThread(std::function<void()> body) {
    std::promise<void> done;
    // The future must be taken before the promise moves into the thread's closure.
    m_done = done.get_future();
    m_thread = std::thread([body = std::move(body), done = std::move(done)]() mutable {
        body();
        // Signals that body has returned, which is what finishWithin waits for.
        done.set_value();
    });
}

// Waits without a limit if finishWithin was not called, so the body must have been told to stop
// first.
PollerThread::~PollerThread() {
    if (m_thread.joinable()) m_thread.join();
}

bool PollerThread::finishWithin(std::chrono::milliseconds limit) {
    if (!m_thread.joinable()) return true;
    if (m_done.wait_for(limit) == std::future_status::ready) {
        // The body has already returned, so this join is brief.
        m_thread.join();
        return true;
    }
    // Detaching keeps the destructor from blocking, but the body may still run: the caller must
    // keep alive whatever it uses.
    m_thread.detach();
    return false;
}
