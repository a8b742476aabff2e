/*
 * Passes join links between launcher processes that use the same server list. The sending side
 * calls send(); on the receiving side a Listener thread reads one message per connection, checks
 * it, and puts the link into a one-place slot guarded by a mutex. offer() then wakes the
 * interface, which collects the link with take(). Both sides derive the channel's name from the
 * list file's path, so that derivation must stay the same for both.
 */
#include "carvell/core/link_handover.hpp"
#include "carvell/core/ui_wake.hpp"

#include <filesystem>
#include <mutex>
#include <utility>

#include "carvell/core/join_link.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/link_channel.hpp"
#include "carvell/core/utf8.hpp"

namespace link_handover {

namespace {

struct Slot {
    std::mutex mutex;
    std::optional<std::string> link;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

constexpr std::string_view kAccepted = "OK\n";
constexpr std::string_view kDropped = "NO\n";

// Reads one message: up to the first line feed, the end of the stream, 2 KB and a byte
// (too long), or the client's deadline.
std::optional<std::string> read_bytes(link_channel::Connection& connection, link_channel::Deadline deadline) {
    std::string bytes;
    char buffer[1024];
    // The limit leaves room for a longest link with "\r\n" behind it. A message that fills it
    // without a line feed is too long even after one "\r" is cut off, so read_message() refuses
    // it.
    while (bytes.size() <= join_link::kMaxLinkBytes + 1 && bytes.find('\n') == std::string::npos) {
        const long got = connection.read(buffer, sizeof(buffer), deadline);
        // A negative count gives up the whole message; zero is the end of the stream, and what
        // came before it is still judged, so a link without a line feed can pass.
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

std::string list_identity(const std::string& list_file) {
    std::error_code error;
    // Relative and absolute spellings of one file must give one identity. When a step fails, the
    // best form reached so far is used: the text as given, or the absolute path.
    const auto absolute = std::filesystem::absolute(utf8::to_path(list_file), error);
    if (error) return list_file;
    const auto canonical = std::filesystem::weakly_canonical(absolute, error);
    return utf8::from_path(error ? absolute : canonical);
}

void offer(std::string link) {
    {
        // The slot holds one link, so a newer one replaces one not yet taken. The lock ends before
        // the wake is posted.
        std::lock_guard lock(slot().mutex);
        slot().link = std::move(link);
    }
    ui_wake::post(ui_wake::kRequest);
}

bool waiting() {
    std::lock_guard lock(slot().mutex);
    return slot().link.has_value();
}

std::optional<std::string> take() {
    std::lock_guard lock(slot().mutex);
    // The exchange empties the slot; moving out of the optional alone would leave it holding a
    // value, and waiting() would stay true.
    return std::exchange(slot().link, std::nullopt);
}


Message read_message(std::string_view bytes) {
    const std::size_t end = bytes.find('\n');
    std::string_view text = bytes.substr(0, end);
    // Only a line feed at the very end is accepted: "a\nb" is refused whole rather than cut to
    // "a".
    if (end != std::string_view::npos && end + 1 < bytes.size())
        return {std::nullopt, "more than one link in one connection"};
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() > join_link::kMaxLinkBytes) return {std::nullopt, "longer than 2 KB"};
    if (text.empty()) return {std::nullopt, "nothing was sent"};
    if (!join_link::looks_like_link(text)) return {std::nullopt, "not a carvell: link"};
    return {std::string(text), {}};
}

std::unique_ptr<Listener> Listener::start(const std::string& list_file) {
    std::string error;
    auto channel = link_channel::listen(list_identity(list_file), error);
    if (!channel) {
        logger::warn("Join links from other launchers cannot be taken: {}", error);
        return nullptr;
    }
    logger::debug("Taking join links from other launchers on {}", channel->name());
    return std::unique_ptr<Listener>(new Listener(std::move(channel)));
}

// The thread uses m_channel as soon as it starts, so the class must declare m_channel before
// m_thread.
Listener::Listener(std::unique_ptr<link_channel::Listener> channel)
    : m_channel(std::move(channel)), m_thread([this] { serve(); }) {}

Listener::~Listener() {
    // The stop must come before the join: serve() leaves its loop only when accept() yields no
    // connection.
    m_channel->stop();
    if (m_thread.joinable()) m_thread.join();
}

void Listener::serve() {
    while (auto connection = m_channel->accept()) {
        // One deadline covers both the reading and the reply. Clients are served one after
        // another, so a slow one holds up the next.
        const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
        const auto bytes = read_bytes(*connection, deadline);
        if (!bytes) {
            logger::warn("Dropped a client of the link channel that sent no link within {} s",
                         kClientTimeout.count());
            continue;
        }
        Message message = read_message(*bytes);
        if (!message.link) {
            logger::warn("Dropped a message on the link channel: {}", message.dropped);
            connection->reply(kDropped, deadline);
            continue;
        }
        logger::debug("A join link was handed over by another launcher");
        // The link is in the slot before the client hears "OK", so a confirmed link is one the
        // interface can already take.
        offer(std::move(*message.link));
        connection->reply(kAccepted, deadline);
    }
    if (!m_channel->error().empty()) logger::err("The link channel stopped: {}", m_channel->error());
}

SendResult send(const std::string& list_file, std::string_view link) {
    if (link.size() > join_link::kMaxLinkBytes) return {Sent::Refused, join_link::problem_text(join_link::Problem::TooLong)};
    std::string error;
    const auto answer = link_channel::exchange(list_identity(list_file), std::string(link) + "\n",
                                               std::chrono::steady_clock::now() + kHandOverTimeout, error);
    if (!answer) return {Sent::NoLauncher, error};
    if (*answer == "OK") return {Sent::Delivered, {}};
    return {Sent::Refused, "the running launcher did not take it"};
}

}  // namespace link_handover
