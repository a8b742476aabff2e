/*
 * Checks typed addresses, edits and reorders the server records, records when they were last
 * played, and works out which rows the list shows and in which order. Changes go to the record in
 * memory first or alongside its config entry, which is looked up by address and port, so a lookup
 * must come before either of them changes. A failed config write is logged and the change in
 * memory stays. The view functions leave the records alone and return indices into them, with a
 * search index keeping case-folded text between calls. Times are kept in UTC and shifted to local
 * time only for display.
 */
#include "carvell/core/server_list.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "carvell/core/address.hpp"
#include "carvell/core/casefold.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/history.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/panels.hpp"
#include "kivlist.h"

namespace panel {

// ---- addresses ----

namespace {

// Plain comparisons give the same answer in every locale and accept negative char values, which
// std::isspace does not without a cast.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Why the labels of a name made of allowed characters break the host name rules.
std::optional<std::string> label_reason(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);  // the root's dot
    if (text.size() > 253) return std::string("the name is longer than 253 characters");
    std::size_t at = 0;
    // The test is <= so that an empty last label is still seen: "a.." loses one dot above, leaving
    // "a.", and fails here at position 2, which equals the size.
    while (at <= text.size()) {
        std::size_t end = text.find('.', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view label = text.substr(at, end - at);
        if (label.empty()) return std::string("a dot cannot start the name or follow another dot");
        if (label.size() > 63) return std::string("a part between dots is longer than 63 characters");
        if (label.front() == '-' || label.back() == '-')
            return std::string("a part between dots cannot start or end with a hyphen");
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// Returns nothing for a usable address, else the text to show the player. Valid input leaves at
// the second test, so everything below only picks the most helpful reason and the order of the
// tests decides which one wins.
std::optional<std::string> address_reason(std::string_view text) {
    if (text.empty()) return std::string("the address is empty");
    if (address::parse_ipv4(text) || address::is_host_name(text)) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), is_space)) return std::string("spaces are not allowed");
    // Must come before the colon test, or an IPv6 address would be answered with advice about the
    // port.
    if (address::is_ipv6(text)) return std::string("IPv6 addresses are not supported yet");
    if (text.find(':') != std::string_view::npos) return std::string("the port goes in the Port field");
    for (char c : text) {
        // Tested before the quoting message below, which would otherwise show a single byte cut
        // out of a multi-byte UTF-8 character.
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::string("only ASCII letters, digits, hyphens and dots are allowed");
        if (!is_name_character(c)) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::string("control characters are not allowed");
            return "\"" + std::string(1, c) + "\" is not allowed: use letters, digits, hyphens and dots";
        }
    }
    // A string_view need not end in a null character, which the C function needs.
    const std::string copy(text);
    if (kivNameKind(copy.c_str()) == KIV_NAME_BAD_IPV4)
        return std::string("an IPv4 address is four numbers from 0 to 255, without leading zeros");
    if (auto reason = label_reason(text)) return reason;
    return std::string("not a host name");
}

// ---- edit ----

ServerDialogCheck check_server_dialog(const std::string& ip, const std::string& port,
                                      const std::vector<Server>& servers, int except) {
    ServerDialogCheck check;
    // An empty port field means the default port, and the duplicate test uses it too, so leaving
    // the field empty still finds a record stored with that port written out.
    check.effective_port = port.empty() ? kDefaultServerPort : port;
    // An empty address gets no reason, so a dialog just opened shows no error; disable_continue
    // covers that case on its own.
    const auto bad_address = ip.empty() ? std::nullopt : address_reason(ip);
    const bool port_valid = address::parse_port(check.effective_port).has_value();
    bool duplicate = false;
    // Stops at the first match. The record at index except is skipped, so that a record being
    // edited is not a duplicate of itself; a negative except compares against all records.
    for (std::size_t i = 0; i < servers.size() && !duplicate; ++i)
        duplicate = static_cast<int>(i) != except &&
                    address::same_server(servers[i].ip, servers[i].port, ip, check.effective_port);
    // One reason is shown at a time: address before port before duplicate.
    if (bad_address)
        check.reason = std::string(kInvalidAddressText) + ": " + *bad_address;
    else if (!port_valid)
        check.reason = kInvalidPortText;
    else if (!ip.empty() && duplicate)
        check.reason = kDuplicateText;
    check.disable_continue = ip.empty() || !check.reason.empty();
    return check;
}

namespace {

// Resets what was learned from the server at its old address, so that nothing of it appears under
// the new one. The "?" texts count as unknown for the filters, and a latency of -1 makes ping_text
// show "?".
void forget_live_fields(Server& server) {
    server.desc.clear();
    server.news.clear();
    for (std::string* unknown : {&server.players, &server.max_players, &server.version, &server.netver})
        *unknown = std::string(1, '?');
    server.status = Status::Unknown;
    server.reason.clear();
    server.latency_ms = -1;
    server.updated = {};
    server.image.setIcon(nullptr, 0);
}

bool in_range(const std::vector<Server>& servers, int index) {
    return index >= 0 && index < static_cast<int>(servers.size());
}

}  // namespace

// Validates everything before the first change, so a result other than Changed leaves both the
// record and the config as they were. The caller passes the port already resolved, as in
// ServerDialogCheck::effective_port, because an empty one is not replaced here.
EditResult edit_server(ConfigManager& config, std::vector<Server>& servers, int index, const std::string& name,
                       const std::string& ip, const std::string& effective_port) {
    if (!in_range(servers, index)) return EditResult::NoRecord;
    if (address_reason(ip)) return EditResult::InvalidAddress;
    if (!address::parse_port(effective_port)) return EditResult::InvalidPort;
    for (std::size_t i = 0; i < servers.size(); ++i)
        if (static_cast<int>(i) != index && address::same_server(servers[i].ip, servers[i].port, ip, effective_port))
            return EditResult::Duplicate;
    Server& server = servers[static_cast<std::size_t>(index)];
    const std::string new_name = name.empty() ? kDefaultServerName : name;
    const bool address_changed = server.ip != ip || server.port != effective_port;
    if (!address_changed && server.name == new_name) return EditResult::Unchanged;
    // Looked up by the old address, which is still in the record and the config at this point. A
    // result of -1 means the record has no config entry, and then only memory changes.
    const int entry = find_server_index_by_ip(config, server.ip, server.port);
    if (entry != -1) {
        const std::string path = "servers/" + std::to_string(entry) + "/";
        try {
            config.set(path + "name", new_name);
            config.set(path + "ip", ip);
            config.set(path + "port", effective_port);
        } catch (const std::exception& e) {
            logger::err("Could not change {}:{} in the config: {}", server.ip, server.port, e.what());
        }
    }
    server.name = new_name;
    // A new name alone keeps the live fields and the history key.
    if (address_changed) {
        server.ip = ip;
        server.port = effective_port;
        ++server.address_generation;
        forget_live_fields(server);
        history::set_key(server.id, history::server_key(ip, effective_port));  // its history moves along
    }
    return EditResult::Changed;
}

// ---- the player's order ----

namespace {

// Gives the new index of whatever stood at k once the record at from has moved to to. With from 1
// and to 3, index 1 becomes 3, 2 becomes 1, 3 becomes 2, and 0 and 4 stay. A negative index is
// returned as it is.
int follow_move(int k, int from, int to) {
    if (k < 0) return k;
    if (k == from) return to;
    if (from < to && k > from && k <= to) return k - 1;
    if (to < from && k >= to && k < from) return k + 1;
    return k;
}

// Where the moved record's entry goes: before the entry of the first record after it that
// has one, else after the entry of the last record before it that has one.
std::optional<std::size_t> entry_place(ConfigManager& config, const std::vector<Server>& servers, int at) {
    // Expects the record already at its new index and its own entry already erased, so that the
    // entry numbers found here fit the shortened config list.
    for (std::size_t r = static_cast<std::size_t>(at) + 1; r < servers.size(); ++r) {
        const int entry = find_server_index_by_ip(config, servers[r].ip, servers[r].port);
        if (entry != -1) return static_cast<std::size_t>(entry);
    }
    for (int r = at - 1; r >= 0; --r) {
        const Server& s = servers[static_cast<std::size_t>(r)];
        const int entry = find_server_index_by_ip(config, s.ip, s.port);
        if (entry != -1) return static_cast<std::size_t>(entry) + 1;
    }
    return std::nullopt;
}

}  // namespace

// Moves one record to index to and carries both selections along, so they keep pointing at the
// same servers. Returns false, with nothing changed, for an index out of range or a move onto
// itself; a record without a config entry still moves in memory.
bool move_server(ConfigManager& config, std::vector<Server>& servers, int from, int to, int& selected,
                 int& config_selected) {
    if (!in_range(servers, from) || !in_range(servers, to) || from == to) return false;
    const Server& moving = servers[static_cast<std::size_t>(from)];
    // Must precede the std::move below, which may empty the address strings this reads.
    const int entry = find_server_index_by_ip(config, moving.ip, moving.port);
    Server record = std::move(servers[static_cast<std::size_t>(from)]);
    servers.erase(servers.begin() + from);
    // The erase has already closed the gap, so to is the final index: A B C D with from 1 and to 3
    // becomes A C D, then A C D B.
    servers.insert(servers.begin() + to, std::move(record));
    selected = follow_move(selected, from, to);
    config_selected = follow_move(config_selected, from, to);
    if (entry == -1) return true;
    try {
        const std::string path = "servers/" + std::to_string(entry);
        // Copies the whole entry before erasing it, so fields this code does not know about move
        // with it.
        json moved = config.get(path);
        config.erase(path);
        json list = config.get("servers");
        // Without a neighbour in the config the entry returns to its old place. The limit keeps
        // the insert position within the list.
        const std::size_t place = std::min(entry_place(config, servers, to).value_or(static_cast<std::size_t>(entry)),
                                           list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(place), std::move(moved));
        config.set("servers", list);
    } catch (const std::exception& e) {
        logger::err("Could not move {}:{} in the config: {}", servers[static_cast<std::size_t>(to)].ip,
                    servers[static_cast<std::size_t>(to)].port, e.what());
    }
    return true;
}

// Steps through the rows on screen, not the stored order: with view 4, 0, 7, index 0 and step 1
// the result is 7. Returns -1 when the index is not shown or the step leaves the view.
int move_target(const std::vector<int>& view, int index, int step) {
    auto it = std::find(view.begin(), view.end(), index);
    if (it == view.end()) return -1;
    const auto position = (it - view.begin()) + step;
    if (position < 0 || position >= static_cast<std::ptrdiff_t>(view.size())) return -1;
    return view[static_cast<std::size_t>(position)];
}

// ---- the view ----

std::optional<long long> count_value(const std::string& text) {
    // Eighteen digits always fit in a long long, so the sum below cannot overflow. Signs, spaces
    // and the "?" placeholder give no value rather than zero.
    if (text.empty() || text.size() > 18) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string ping_text(const Server& server) {
    if (server.status != Status::Online || server.latency_ms < 0) return "?";
    return std::to_string(server.latency_ms) + " ms";
}

// Returns the cached folded text of a server, folding again only when its name, ip or update time
// differs from the cached one. The description and version are not compared, so a change to them
// shows up here only together with one of those three. Each call also marks the entry as in use
// for the next prune.
const SearchIndex::Entry& SearchIndex::entry(const Server& server) {
    Entry& e = m_entries[server.id];
    if (!e.made || e.updated != server.updated || e.name != server.name || e.ip != server.ip) {
        e.made = true;
        e.updated = server.updated;
        e.name = server.name;
        e.ip = server.ip;
        e.folded_name = casefold::folded(server.name);
        e.folded_all = e.folded_name;
        for (std::string_view part : {std::string_view(server.ip), std::string_view(server.desc),
                                      std::string_view(server.version)}) {
            // The result reads name, ip, description, version, one after another. Search words
            // never contain a line break, so a word cannot match across two parts, and sort_key
            // relies on this layout to find the ip.
            e.folded_all += '\n';
            e.folded_all += casefold::folded(part, kSearchedDescriptionBytes);
        }
        ++m_folds;
    }
    e.seen = true;
    return e;
}

// Drops the entries not asked for since the previous prune and clears the marks for the next
// round. Text views into dropped entries become invalid.
void SearchIndex::prune() {
    std::erase_if(m_entries, [](const auto& item) { return !item.second.seen; });
    for (auto& item : m_entries) item.second.seen = false;
}

namespace {

// Folds first and then splits at white space, so the words compare directly with the folded index
// text. A query of spaces alone gives no words and matches everything.
std::vector<std::string> folded_words(const std::string& query) {
    std::vector<std::string> words;
    const std::string folded = casefold::folded(query);
    std::size_t at = 0;
    while (at < folded.size()) {
        while (at < folded.size() && is_space(folded[at])) ++at;
        std::size_t end = at;
        while (end < folded.size() && !is_space(folded[end])) ++end;
        if (end > at) words.push_back(folded.substr(at, end - at));
        at = end;
    }
    return words;
}

// Unknown counts never hide a server: "?" has no value, so hide_empty and hide_full let it
// through. A limit of 0 is not treated as full, while 5 of 5 is.
bool passes_toggles(const Server& server, const ListFilter& filter) {
    if (filter.hide_offline && server.status == Status::Offline) return false;
    const auto players = count_value(server.players);
    const auto limit = count_value(server.max_players);
    if (filter.hide_empty && players && *players == 0) return false;
    if (filter.hide_full && players && limit && *limit > 0 && *players >= *limit) return false;
    return true;
}

// Every word must occur somewhere, in any order and also inside longer words.
bool matches_words(const std::string& folded_all, const std::vector<std::string>& words) {
    for (const auto& word : words)
        if (folded_all.find(word) == std::string::npos) return false;
    return true;
}

// A sort key: known values first whichever the direction; ties keep the player's order.
struct SortKey {
    bool known = true;
    long long number = 0;
    std::string_view text;
};

SortKey sort_key(const Server& server, SortColumn column, const SearchIndex::Entry& entry) {
    SortKey key;
    switch (column) {
        case SortColumn::Status:
            // An unknown status is a ranked value here, not an unknown key, so a descending sort
            // puts those servers first.
            key.number = server.status == Status::Online ? 0 : server.status == Status::Offline ? 1 : 2;
            break;
        case SortColumn::Name: key.text = entry.folded_name; break;
        case SortColumn::Address:
            key.number = count_value(server.port).value_or(0);
            break;
        case SortColumn::Players: {
            auto players = count_value(server.players);
            key.known = players.has_value();
            key.number = players.value_or(0);
            break;
        }
        case SortColumn::Ping:
            key.known = server.status == Status::Online && server.latency_ms >= 0;
            key.number = server.latency_ms;
            break;
        case SortColumn::Version: {
            auto number = count_value(server.version);
            key.known = !server.version.empty() && server.version != "?";
            key.number = number ? *number : -1;  // numbers before texts
            if (!number) key.text = server.version;
            break;
        }
        case SortColumn::LastPlayed:
            // Servers never played stay at the end in both directions, because their key is not
            // known.
            key.known = server.last_played.has_value();
            key.number = server.last_played ? server.last_played->time_since_epoch().count() : 0;
            break;
        case SortColumn::None: break;
    }
    if (column == SortColumn::Address) {
        // The folded address follows the folded name and a line break.
        const std::size_t start = std::min(entry.folded_name.size() + 1, entry.folded_all.size());
        // With the folded name "alpha" the ip starts at 6, after five letters and the line break,
        // and runs to the next break.
        const std::size_t end = entry.folded_all.find('\n', start);
        key.text = std::string_view(entry.folded_all).substr(start, end == std::string::npos ? end : end - start);
    }
    return key;
}

// -1, 0 or 1 for the values alone.
int compare_values(const SortKey& a, const SortKey& b, SortColumn column) {
    const auto by_text = [&] { return a.text < b.text ? -1 : (b.text < a.text ? 1 : 0); };
    const auto by_number = [&] { return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0); };
    if (column == SortColumn::Name) return by_text();
    if (column == SortColumn::Address) {
        const int text = by_text();
        return text != 0 ? text : by_number();
    }
    // Columns without a text leave it empty on both sides, so the second comparison gives 0 and
    // the tie stays a tie.
    const int number = by_number();
    return number != 0 ? number : by_text();
}

}  // namespace

// Applies the same test as list_view to a single server, but does not prune the index.
bool filter_shows(const Server& server, const ListFilter& filter, SearchIndex& index) {
    if (!passes_toggles(server, filter)) return false;
    if (filter.query.empty()) return true;
    return matches_words(index.entry(server).folded_all, folded_words(filter.query));
}

// Filters in stored order, then sorts the surviving indices. The toggles run first because they
// need no folded text.
std::vector<int> list_view(const std::vector<Server>& servers, const ListFilter& filter, const ListSort& sort,
                           SearchIndex& index) {
    const std::vector<std::string> words = folded_words(filter.query);
    // Folding is skipped when neither the search nor the sort column reads it.
    const bool need_index = !words.empty() || sort.column == SortColumn::Name || sort.column == SortColumn::Address;
    std::vector<int> view;
    view.reserve(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const Server& server = servers[i];
        if (!passes_toggles(server, filter)) continue;
        if (!words.empty() && !matches_words(index.entry(server).folded_all, words)) continue;
        view.push_back(static_cast<int>(i));
    }
    if (sort.column != SortColumn::None) {
        // Has a slot for every server, not every row, since the comparison below receives server
        // indices.
        std::vector<SortKey> keys(servers.size());
        for (int i : view) {
            const Server& server = servers[static_cast<std::size_t>(i)];
            // A static object lets the conditional yield a reference instead of a temporary copy,
            // and sort keys may hold views into an entry.
            static const SearchIndex::Entry kNoEntry;
            keys[static_cast<std::size_t>(i)] = sort_key(server, sort.column, need_index ? index.entry(server) : kNoEntry);
        }
        std::stable_sort(view.begin(), view.end(), [&](int a, int b) {
            const SortKey& ka = keys[static_cast<std::size_t>(a)];
            const SortKey& kb = keys[static_cast<std::size_t>(b)];
            if (ka.known != kb.known) return ka.known;
            // Two unknown keys must compare as equal, which also keeps them in the player's order.
            if (!ka.known) return false;
            const int order = compare_values(ka, kb, sort.column);
            // Descending reverses the comparison, not the finished list, so ties keep the player's
            // order in both directions.
            return sort.descending ? order > 0 : order < 0;
        });
    }
    // Has to wait until the sort is done, as the keys still view text in the index.
    if (need_index) index.prune();
    return view;
}

std::string hidden_text(std::size_t total, std::size_t shown) {
    // Also keeps the unsigned subtraction below from wrapping around.
    if (shown >= total) return "";
    const std::size_t hidden = total - shown;
    return std::to_string(hidden) + (hidden == 1 ? " server" : " servers") + " hidden by the search and filters";
}

// ---- last played ----

std::string format_utc(SysSeconds time) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so a time before 1970 still leaves a time of day that
    // is not negative.
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss hms{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

std::optional<SysSeconds> parse_utc(std::string_view text) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SSZ
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) return std::nullopt;
    // In the shape a d stands for any digit and every other character must match exactly, so
    // number below only ever reads digits.
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t n) {
        int value = 0;
        for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const year_month_day ymd{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                             day(static_cast<unsigned>(number(8, 2)))};
    const int h = number(11, 2), m = number(14, 2), s = number(17, 2);
    // The digits alone allow impossible values: 2023-02-29 has the right shape but fails ok(), and
    // so does month 13. A leap second written as :60 is refused.
    if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
    return sys_days(ymd) + hours(h) + minutes(m) + seconds(s);
}

// Picks the wording by age first and by local calendar day after that. Played at 23:30 and seen at
// 00:45 reads "yesterday", yet seen at 00:10 it reads "40 min ago". A time in the future skips the
// age wordings and is shown as a date.
std::string last_played_text(std::optional<SysSeconds> played, SysSeconds now, std::chrono::seconds utc_offset) {
    using namespace std::chrono;
    if (!played) return "never";
    const auto age = now - *played;
    if (age >= seconds(0) && age < minutes(1)) return "just now";
    if (age >= seconds(0) && age < hours(1)) return std::to_string(duration_cast<minutes>(age).count()) + " min ago";
    // The offset is added before cutting to days, so that the day changes at local midnight and
    // not at midnight UTC.
    const auto local_played = floor<days>(*played + utc_offset);
    const auto local_today = floor<days>(now + utc_offset);
    if (age >= seconds(0) && local_played == local_today)
        return std::to_string(duration_cast<hours>(age).count()) + " h ago";
    if (local_played == local_today - days(1)) return "yesterday";
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const year_month_day ymd{local_played};
    const year_month_day today{local_today};
    std::string text = std::to_string(static_cast<unsigned>(ymd.day())) + " " +
                       kMonths[static_cast<unsigned>(ymd.month()) - 1];
    // The year appears only when it differs from the current local one.
    if (ymd.year() != today.year()) text += " " + std::to_string(static_cast<int>(ymd.year()));
    return text;
}

LastPlayedClock last_played_clock() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    // Both calendars are read from this one moment, so their difference is the zone offset alone.
    const std::time_t t = system_clock::to_time_t(now);
    // The C library's calendar for both: what it calls local is the player's time zone.
    std::tm local = *std::localtime(&t);
    const std::tm utc = *std::gmtime(&t);
    // Compares the clock faces only; the day is settled below. Local 01:30 against 23:30 UTC gives
    // -22 hours, and the extra day turns that into +2 hours.
    long long offset = (local.tm_hour - utc.tm_hour) * 3600LL + (local.tm_min - utc.tm_min) * 60LL +
                       (local.tm_sec - utc.tm_sec);
    // Across New Year the difference is large and of the opposite sign: local day 0 against UTC
    // day 364 gives -364, which means local is a day ahead.
    const int day = local.tm_yday - utc.tm_yday;
    if (day == 1 || day < -1) offset += 86400;  // local is a day ahead (or a year ahead)
    if (day == -1 || day > 1) offset -= 86400;
    return {now, seconds(offset)};
}

// The record is dated even when it has no config entry or the write fails; the date then lasts
// only as long as the record. An index out of range does nothing.
void mark_played(ConfigManager& config, std::vector<Server>& servers, int index, SysSeconds now) {
    if (!in_range(servers, index)) return;
    Server& server = servers[static_cast<std::size_t>(index)];
    server.last_played = now;
    const int entry = find_server_index_by_ip(config, server.ip, server.port);
    if (entry == -1) return;
    try {
        config.set("servers/" + std::to_string(entry) + "/last_played", format_utc(now));
    } catch (const std::exception& e) {
        logger::err("Could not store when {}:{} was last played: {}", server.ip, server.port, e.what());
    }
}

}  // namespace panel
