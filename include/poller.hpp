#pragma once
// The listing poller: a background thread that runs one listing exchange per server
// record at most every few seconds and stores the result in the record.
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "state.hpp"

struct kiv_listing;

struct PollTiming {
    std::chrono::milliseconds cadence{4000};     // per record, from the start of its pass
    std::chrono::milliseconds step{100};         // between two client steps
    std::chrono::milliseconds pass{50};          // between two passes
    std::chrono::milliseconds time_limit{3000};  // one exchange at most
};

// Copies a finished listing into the record (texts, icon copy, status Online).
void copy_listing_into_server(const kiv_listing& listing, Server& server);

// Polls the records of servers until exit is set. Records are followed by their id.
void poll_servers(std::vector<Server>& servers, std::recursive_mutex& mutex, const std::atomic<bool>& exit,
                  const PollTiming& timing);

// The thread entry: polls g_servers until g_exit.
void request_kiv_lists();
