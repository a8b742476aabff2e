#include "poller.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "kivlist.h"
#include "logger.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

std::string count_text(std::int32_t value) { return value < 0 ? "?" : std::to_string(value); }

Server* find_by_id(std::vector<Server>& servers, std::uint64_t id) {
    for (auto& server : servers)
        if (server.id == id) return &server;
    return nullptr;
}

enum class DriveResult { Ready, Failed, Exit };

DriveResult drive(kiv_listing* listing, const std::atomic<bool>& exit, const PollTiming& timing) {
    const auto deadline = Clock::now() + timing.time_limit;
    for (;;) {
        int status = updateKivListing(listing);
        if (status == KIV_READY) return DriveResult::Ready;
        if (status == KIV_FAILED) return DriveResult::Failed;
        if (exit.load()) return DriveResult::Exit;
        if (Clock::now() >= deadline) return DriveResult::Failed;
        std::this_thread::sleep_for(timing.step);
        if (exit.load()) return DriveResult::Exit;
    }
}

// Attaches listeners to new records, drops those of erased records, and returns the
// records due in this pass.
std::vector<DueServer> collect_due(std::vector<Server>& servers, std::vector<ServerListener>& listeners,
                                   Clock::time_point now) {
    std::vector<DueServer> due;
    std::erase_if(listeners, [&](const ServerListener& l) { return find_by_id(servers, l.server) == nullptr; });
    for (const auto& server : servers) {
        auto it = std::find_if(listeners.begin(), listeners.end(),
                               [&](const ServerListener& l) { return l.server == server.id; });
        if (it == listeners.end()) {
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

void copy_listing_into_server(const kiv_listing& listing, Server& server) {
    server.players = count_text(listing.players);
    server.max_players = count_text(listing.max_players);
    server.version = count_text(listing.version);
    server.netver = listing.netver[0] != '\0' ? std::string(listing.netver) : "?";
    server.image.setIcon(listing.icon, listing.icon_bytes);
    server.status = Status::Online;
    server.desc = listing.info ? listing.info : "";
}

void poll_servers(std::vector<Server>& servers, std::recursive_mutex& mutex, const std::atomic<bool>& exit,
                  const PollTiming& timing) {
    std::vector<ServerListener> listeners;
    while (!exit.load()) {
        const auto now = Clock::now();
        std::vector<DueServer> due;
        {
            std::lock_guard lock(mutex);
            due = collect_due(servers, listeners, now);
        }
        for (const auto& target : due) {
            if (exit.load()) return;
            kiv_listing* listing = createKivListing(target.ip.c_str(), target.port.c_str());
            if (!listing) {
                logger::err("failed to create Kiv listing for {}:{}", target.ip, target.port);
                set_next_update(listeners, target.id, now + timing.cadence);
                continue;
            }
            DriveResult result = drive(listing, exit, timing);
            if (result == DriveResult::Exit) {
                freeKivListing(listing);
                return;
            }
            {
                std::lock_guard lock(mutex);
                // The record may have been erased while the exchange ran.
                if (Server* server = find_by_id(servers, target.id)) {
                    if (result == DriveResult::Failed) {
                        logger::err("failed updating Kiv listing for {}:{}", server->ip, server->port);
                        server->status = Status::Offline;
                    } else {
                        copy_listing_into_server(*listing, *server);
                        logger::debug("got listing {}:{} - {}/{} players, version {}", server->ip, server->port,
                                      server->players, server->max_players, server->version);
                    }
                }
            }
            freeKivListing(listing);
            set_next_update(listeners, target.id, now + timing.cadence);
        }
        std::this_thread::sleep_for(timing.pass);
    }
}

void request_kiv_lists() { poll_servers(g_servers, g_servers_mutex, g_exit, PollTiming{}); }
