#pragma once
// The server list's decisions beyond add and delete: the edit dialog, the player's order,
// the view's sort, search and filters, the ping and last-played texts. Plain functions and
// values, tested without a window; the list panel draws what they decide.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "carvell/core/config.hpp"
#include "carvell/core/state.hpp"

namespace panel {

// ---- addresses as the dialogs take them ----

// Why text cannot be a server's address in the add and edit dialogs, in words ("spaces are
// not allowed", "IPv6 addresses are not supported yet", ...), or nothing when it is a
// dotted decimal IPv4 address or a host name.
std::optional<std::string> address_reason(std::string_view text);

// ---- edit ----

// The add and edit dialogs' check. `except` is the record being edited (its own address
// is no duplicate), -1 when adding.
struct ServerDialogCheck {
    std::string effective_port;
    std::string reason;  // why Continue cannot be pressed; empty when it can (or nothing is typed yet)
    bool disable_continue = true;
};
ServerDialogCheck check_server_dialog(const std::string& ip, const std::string& port,
                                      const std::vector<Server>& servers, int except);

enum class EditResult { Changed, Unchanged, NoRecord, InvalidAddress, InvalidPort, Duplicate };
// Changes record `index` and its entry in place: name, address and port. The record keeps
// its id, its login, its settings and its place; its entry keeps its other members. When
// the address or port changes, the live fields start again from "?" and the address
// generation moves on, so a listing in flight for the old address is dropped.
EditResult edit_server(ConfigManager& config, std::vector<Server>& servers, int index, const std::string& name,
                       const std::string& ip, const std::string& effective_port);

// ---- the player's order ----

// Moves record `from` to place `to` (both record indices), and its entry in the file to
// the matching place among the other records' entries (entries of no record stay where
// they are). Selections follow the records they point at. False when nothing moved.
bool move_server(ConfigManager& config, std::vector<Server>& servers, int from, int to, int& selected,
                 int& config_selected);
// Where Alt+Up (step -1) or Alt+Down (+1) moves the record `index` in a view (record indices
// in drawn order): to the place of the neighbouring row shown, or -1 at either end or when
// the record is not shown.
int move_target(const std::vector<int>& view, int index, int step);

// ---- the view: sort, search, filters ----

enum class SortColumn { None, Status, Name, Address, Players, Ping, Version, LastPlayed };
struct ListFilter {
    std::string query;  // as typed; matched ignoring case
    bool hide_offline = false;
    bool hide_full = false;
    bool hide_empty = false;
    bool active() const { return !query.empty() || hide_offline || hide_full || hide_empty; }
};
struct ListSort {
    SortColumn column = SortColumn::None;
    bool descending = false;
};

// The description is searched this far; a server's text can be 200 KB.
inline constexpr std::size_t kSearchedDescriptionBytes = 4096;

// Folded texts of the records, kept by id and made again only when a record's texts
// change (the poller stores a new result, the player edits it), so a keystroke costs a
// scan of short texts, not a fold of every description.
class SearchIndex {
public:
    struct Entry {
        std::chrono::steady_clock::time_point updated{};
        std::string name, ip;  // what the folds were made from
        std::string folded_name, folded_all;
        bool made = false;
        bool seen = false;  // asked for since the last prune
    };
    const Entry& entry(const Server& server);
    // Forgets records not asked for since the last call.
    void prune();
    std::size_t folds() const { return m_folds; }

private:
    std::unordered_map<std::uint64_t, Entry> m_entries;
    std::size_t m_folds = 0;
};

// True when the record is shown under the filter.
bool filter_shows(const Server& server, const ListFilter& filter, SearchIndex& index);
// The records shown, as record indices in drawn order: filtered, then sorted (ties and
// unknown values keep the player's order; "?" sorts last either way).
std::vector<int> list_view(const std::vector<Server>& servers, const ListFilter& filter, const ListSort& sort,
                           SearchIndex& index);
// "3 servers hidden by the search and filters", or "" when none is.
std::string hidden_text(std::size_t total, std::size_t shown);

// Numbers in record texts ("12"), or nothing for "?" and anything else.
std::optional<long long> count_value(const std::string& text);
// The ping column: "23 ms", "?" when there was no answer.
std::string ping_text(const Server& server);

// ---- last played ----

using SysSeconds = std::chrono::sys_seconds;
// "2026-03-12T18:05:00Z".
std::string format_utc(SysSeconds time);
// The same form back; nothing for anything else (a hand-edited file's member).
std::optional<SysSeconds> parse_utc(std::string_view text);
// The column's text: "just now", "5 min ago", "3 h ago", "yesterday", "12 Mar", "12 Mar 2025",
// "never". Days are counted in the player's local time, `utc_offset` ahead of UTC.
std::string last_played_text(std::optional<SysSeconds> played, SysSeconds now, std::chrono::seconds utc_offset);
// The clock the column reads: now, and how far local time is ahead of UTC.
struct LastPlayedClock {
    SysSeconds now;
    std::chrono::seconds utc_offset;
};
LastPlayedClock last_played_clock();
// PLAY went through: the record and its entry take the time (member last_played).
void mark_played(ConfigManager& config, std::vector<Server>& servers, int index, SysSeconds now);

}  // namespace panel
