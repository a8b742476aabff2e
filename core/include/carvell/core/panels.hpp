#pragma once
// The decisions the panels make (add, delete, selection, views, tooltips), as plain
// functions that tests call without a window.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carvell/core/config.hpp"
#include "carvell/core/join_link.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/text.hpp"

namespace panel {

// ---- server list and add-server dialog ----

// Why Continue cannot be pressed, in the order the fields stand. An address not typed yet
// needs no reason: the dialog opens with it empty.
enum class AddDialogReason { None, InvalidAddress, InvalidPort, Duplicate };
inline constexpr const char* kInvalidAddressText = "Invalid address";
inline constexpr const char* kInvalidPortText = "Port must be a number from 1 to 65535";
inline constexpr const char* kDuplicateText = "This server is already in your list";
// The line shown under the fields; "" for None.
const char* add_dialog_reason_text(AddDialogReason reason);

struct AddDialogCheck {
    std::string effective_port;
    bool ip_valid = false;
    bool ip_entered = false;
    bool port_valid = false;  // effective_port is decimal 1 to 65535
    bool duplicate = false;   // a record names the same address and port once read
    bool disable_continue = true;
    AddDialogReason reason = AddDialogReason::None;
};

// A dotted decimal IPv4 address: four numbers 0 to 255 without leading zeros.
bool is_ipv4_text(const std::string& ip);
AddDialogCheck check_add_dialog(const std::string& ip, const std::string& port, const std::vector<Server>& servers);
// What the port field lets through as typed: decimal digits only.
bool is_port_character(unsigned c);

// The configuration entry of a server the player adds: its name, address and port, an empty
// login and the default settings.
json server_entry(const Server& server);
// Appends the record and its configuration entry ("Continue"). False when the document
// could not take the entry (a hand-edited shape); the record is added either way.
bool add_server(ConfigManager& config, std::vector<Server>& servers, const std::string& name, const std::string& ip,
                const std::string& effective_port);

// The selection update of Delete: both cleared when either points at the row, else
// indices behind it move up by one.
void update_selection_after_delete(int deleted, int& selected, int& config_selected);

// What Undo needs to put a deleted server back as it was: the record (login included),
// its place in the list, and the configuration entries removed with it, each with its
// place in the servers array (ascending).
struct DeletedServer {
    Server record;
    int index = -1;
    std::vector<std::pair<std::size_t, json>> entries;
    bool was_selected = false;
    bool was_config_selected = false;
    std::chrono::steady_clock::time_point deleted_at{};
};
// How long "Undo" is offered after a delete.
inline constexpr std::chrono::seconds kUndoDeleteTime{10};

// Delete of record i: selections, every configuration entry naming its server, record.
// Returns what Undo needs (deleted_at is now), nothing when i is out of range.
std::optional<DeletedServer> delete_server(ConfigManager& config, std::vector<Server>& servers, int index,
                                           int& selected, int& config_selected);

// True while Undo is still offered for this delete.
bool undo_offered(const DeletedServer& deleted, std::chrono::steady_clock::time_point now);
// "Deleted <name>.", the line's text before its Undo link.
std::string deleted_text(const DeletedServer& deleted);

// Puts a deleted server back: the record at its old index (clamped to the list as it is
// now) under a new id, so the poller and the icon textures take it as a new record; its
// entries at their old places in servers (clamped likewise). Selections behind it move
// down by one; it is selected again when it was and nothing else is now. Returns the
// record's index, or -1 when the list holds the same server again (re-added meanwhile):
// then nothing changes.
int restore_server(ConfigManager& config, std::vector<Server>& servers, DeletedServer deleted, int& selected,
                   int& config_selected);

// The selection one step (+1 down, -1 up) further through count records: from none, down
// picks the first and up the last; it stays at either end. -1 without records.
int step_selection(int selected, int step, int count);

// "?" for an empty field.
std::string or_unknown(const std::string& text);
// A record field for a single-line place: "?" when empty, bounded length.
std::string server_field(const std::string& text);
std::string players_text(const Server& server);

// What the status cell's tooltip says about a record.
struct StatusTooltip {
    std::string status;   // "Online", "Offline" or "Unknown"
    std::string detail;   // why the last exchange failed, or the latency of the last answer
    std::string updated;  // how long ago the poller stored a result
};
const char* status_name(Status status);
StatusTooltip status_tooltip(const Server& server, std::chrono::steady_clock::time_point now);

// ---- join links ----

// What the join dialog offers for a link: the server (when the link can be used) or why
// the link is refused.
struct JoinOffer {
    std::optional<join_link::Link> link;
    std::string refusal;  // "This link cannot be used: <reason>." when refused
};
inline constexpr const char* kRefusedLinkText = "This link cannot be used: ";
JoinOffer join_offer(std::string_view text);
// The name the dialog shows and a new record gets: the link's, else the default.
std::string join_name(const join_link::Link& link);
// The record naming the link's server (address::same_server), or -1.
int listed_index(const join_link::Link& link, const std::vector<Server>& servers);
// "Add": the link's server appended to the list and the file, and selected. Its index.
int add_joined_server(ConfigManager& config, std::vector<Server>& servers, const join_link::Link& link,
                      int& selected);
// "Copy invite link": the record's link, or nothing for an address a link cannot carry.
std::optional<std::string> invite_link(const Server& server);

// ---- information panel ----

enum class InfoState { NoServers, Offline, Fetching, NoSelection, Details };
InfoState info_state(const std::vector<Server>& servers, int selected);
inline constexpr const char* kNoServersText = "Add a server either via the config file or the server browser";
inline constexpr const char* kFetchingText = "Fetching server information..";
inline constexpr const char* kNoSelectionText = "Select a server from the server browser to begin playing!";
inline constexpr const char* kOfflineText = "This server is offline";
// The second line of the offline text: the reason, when the poller gave one.
std::string offline_reason_text(const Server& server);

struct InfoTexts {
    std::string version;
    std::string netver;
    std::string players;
};
InfoTexts info_texts(const Server& server);

// ---- frame ----

struct Rect {
    float x0, y0, x1, y1;
};
// The picture scaled to cover the window, centred, keeping its aspect.
Rect background_rect(float width, float height, float picture_aspect);

// ---- settings view ----

std::string settings_server_label(const Server& server);
// The label's end: " (address:port)".
std::string settings_server_address(const Server& server);
struct PageButtons {
    bool left_enabled;
    bool right_enabled;
};
PageButtons page_buttons(int config_selected, unsigned page);
// The server box's label cut to width: the name gives way first, so the address and
// port stay readable.
std::string settings_server_label(const Server& server, float width, const Advance& advance,
                                  std::string_view ellipsis = kEllipsis);
// How far down the login page starts: 30% of the height, less when the page would not
// fit below that, never negative.
float page_top_offset(float avail_height, float content_height);

// ---- footer ----

struct ViewFlags {
    bool main = false;
    bool settings = false;
    bool server_list = false;
};
void press_settings_toggle(ViewFlags& flags);
void press_server_list_toggle(ViewFlags& flags);
// The main view when neither other view is chosen.
void settle_main_view(ViewFlags& flags);

enum class MainButton { Play, Stop, Cancel };
MainButton main_button(bool starting, bool running);
// Progress bar fill after dt seconds, at most 1.
float advance_progress(float progress, float dt);

// ---- tooltips beside rows ----

// Where a tooltip about a table row goes: below the row, or above it when it would leave
// the display there, never over the row. Its left edge follows the row, kept on screen.
Rect row_tooltip_rect(const Rect& row, float tip_width, float tip_height, float display_width,
                      float display_height);

// ---- window ----

// The smallest window at which the views, the information panel and the footer do not overlap.
inline constexpr int kMinWindowWidth = 800;
inline constexpr int kMinWindowHeight = 600;

}  // namespace panel
