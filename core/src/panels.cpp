/*
 * Holds the decisions behind the launcher's panels: checking input, choosing texts and views,
 * working out rectangles, and adding, deleting and restoring servers. The server list lives twice,
 * as records in memory and as entries in the config, and the editing functions change both.
 * Selections are indexes with -1 for none, so an insert or erase in the middle of the list must
 * shift them. delete_server() returns everything restore_server() needs to put a server back where
 * it was.
 */
#include "carvell/core/panels.hpp"

#include <algorithm>
#include <cstdio>

#include "carvell/core/address.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/history.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/server_list.hpp"

namespace panel {

bool is_ipv4_text(const std::string& ip) { return address::parse_ipv4(ip).has_value(); }

// An empty address blocks the continue button but gets no address reason, so a dialog just opened
// does not complain.
AddDialogCheck check_add_dialog(const std::string& ip, const std::string& port, const std::vector<Server>& servers) {
    AddDialogCheck check;
    check.effective_port = port.empty() ? kDefaultServerPort : port;
    check.ip_valid = !address_reason(ip);
    check.ip_entered = !ip.empty();
    check.port_valid = address::parse_port(check.effective_port).has_value();
    // The duplicate check uses the port that would be stored, so an empty port field still matches
    // a server listed with the default port.
    check.duplicate = std::any_of(servers.begin(), servers.end(), [&](const Server& s) {
        return address::same_server(s.ip, s.port, ip, check.effective_port);
    });
    check.disable_continue = !check.ip_entered || !check.ip_valid || !check.port_valid || check.duplicate;
    if (check.ip_entered && !check.ip_valid)
        check.reason = AddDialogReason::InvalidAddress;
    else if (!check.port_valid)
        check.reason = AddDialogReason::InvalidPort;
    else if (check.ip_entered && check.duplicate)
        check.reason = AddDialogReason::Duplicate;
    return check;
}

const char* add_dialog_reason_text(AddDialogReason reason) {
    switch (reason) {
        case AddDialogReason::InvalidAddress: return kInvalidAddressText;
        case AddDialogReason::InvalidPort: return kInvalidPortText;
        case AddDialogReason::Duplicate: return kDuplicateText;
        default: return "";
    }
}

bool is_port_character(unsigned c) { return c >= '0' && c <= '9'; }

// Builds the entry of a newly added server: the account is left blank whatever the record holds,
// and live values such as the player count start empty.
json server_entry(const Server& server) {
    return {{"name", server.name},
            {"desc", ""},
            {"ip", server.ip},
            {"port", server.port},
            {"netver", ""},
            {"players", ""},
            {"max_players", ""},
            {"version", ""},
            {"account", {{"username", ""}, {"password", ""}}},
            {"settings", {{"laa", true}, {"hash_warning", false}}}};
}

// False means only that the config could not be changed; the server is in the list in memory
// either way.
bool add_server(ConfigManager& config, std::vector<Server>& servers, const std::string& name, const std::string& ip,
                const std::string& effective_port) {
    Server server;
    server.name = name.empty() ? kDefaultServerName : name;
    server.ip = ip;
    server.port = effective_port;
    // Built before the move below empties the record.
    json entry = server_entry(server);
    servers.push_back(std::move(server));
    try {
        if (!config.get("servers").is_array()) config.set("servers", json::array());
        const auto new_index = config.get("servers").size();
        // The index one past the last entry appends: with three entries the path is "servers/3".
        config.set("servers/" + std::to_string(new_index), entry);
        return true;
    } catch (const std::exception& e) {
        logger::err("Could not add {}:{} to the config: {}", ip, effective_port, e.what());
        return false;
    }
}

// Exactly one part is filled: the parsed link, or the text saying why it was refused.
JoinOffer join_offer(std::string_view text) {
    join_link::Parsed parsed = join_link::parse(text);
    if (parsed.link) return {std::move(parsed.link), {}};
    return {std::nullopt, std::string(kRefusedLinkText) + join_link::problem_text(parsed.problem) + "."};
}

std::string join_name(const join_link::Link& link) { return link.name.empty() ? kDefaultServerName : link.name; }

int listed_index(const join_link::Link& link, const std::vector<Server>& servers) {
    for (std::size_t i = 0; i < servers.size(); ++i)
        if (address::same_server(servers[i].ip, servers[i].port, link.host, link.port)) return static_cast<int>(i);
    return -1;
}

int add_joined_server(ConfigManager& config, std::vector<Server>& servers, const join_link::Link& link,
                      int& selected) {
    add_server(config, servers, join_name(link), link.host, link.port);
    // add_server() appends even when the config fails, so the last record is the joined one.
    selected = static_cast<int>(servers.size()) - 1;
    return selected;
}

std::optional<std::string> invite_link(const Server& server) {
    return join_link::make(server.ip, server.port, server.name);
}

// Losing either selected server clears both selections. Otherwise an index behind the gap moves
// up: after deleting 2, a selection of 4 becomes 3 and one of 1 stays.
void update_selection_after_delete(int deleted, int& selected, int& config_selected) {
    if (deleted == config_selected || deleted == selected) {
        selected = config_selected = -1;
        return;
    }
    if (selected >= 0 && selected > deleted) --selected;
    if (config_selected >= 0 && config_selected > deleted) --config_selected;
}

std::optional<DeletedServer> delete_server(ConfigManager& config, std::vector<Server>& servers, int index,
                                           int& selected, int& config_selected) {
    if (index < 0 || index >= static_cast<int>(servers.size())) return std::nullopt;
    DeletedServer deleted;
    deleted.index = index;
    // Both flags are taken before update_selection_after_delete() resets the selections;
    // restore_server() needs them.
    deleted.was_selected = selected == index;
    deleted.was_config_selected = config_selected == index;
    deleted.deleted_at = std::chrono::steady_clock::now();
    update_selection_after_delete(index, selected, config_selected);
    // This refers into the list, so the config search and the history request must come before the
    // record is moved out below.
    const Server& server = servers[static_cast<std::size_t>(index)];
    // Every entry naming this server goes: one left behind (a duplicate skipped at start)
    // would bring the server back at the next start. Each found is the first left, so the
    // ones removed before it stood in front of it: its old place counts them back in.
    for (int entry = find_server_index_by_ip(config, server.ip, server.port); entry != -1;
         entry = find_server_index_by_ip(config, server.ip, server.port)) {
        const std::string path = "servers/" + std::to_string(entry);
        json removed = config.get(path);
        // Without this stop a failed erase would loop for ever, as the search would find the same
        // entry again.
        if (!config.erase(path)) break;
        erase_keyring_secret(removed);
        // With entries at 1 and 4, the first is saved as 1 + 0. The second is then found at 3 and
        // saved as 3 + 1, its old place.
        deleted.entries.emplace_back(static_cast<std::size_t>(entry) + deleted.entries.size(), std::move(removed));
    }
    // Its history goes with it (a queued request: nothing here waits on the database).
    history::forget(server.id);
    deleted.record = std::move(servers[static_cast<std::size_t>(index)]);
    servers.erase(servers.begin() + index);
    return deleted;
}

bool undo_offered(const DeletedServer& deleted, std::chrono::steady_clock::time_point now) {
    return now - deleted.deleted_at < kUndoDeleteTime;
}

std::string deleted_text(const DeletedServer& deleted) { return "Deleted " + single_line(deleted.record.name) + "."; }

// Returns the server's new index, or -1 when the same address and port were added again since the
// delete; nothing is changed then.
int restore_server(ConfigManager& config, std::vector<Server>& servers, DeletedServer deleted, int& selected,
                   int& config_selected) {
    Server& record = deleted.record;
    const bool listed = std::any_of(servers.begin(), servers.end(), [&](const Server& s) {
        return address::same_server(s.ip, s.port, record.ip, record.port);
    });
    if (listed) return -1;
    // Its textures were released and the poller dropped its listener with the old id; a
    // new one starts both afresh, and the icon it still holds is decoded again.
    record.id = Server().id;
    record.image.decode_requested = 0;
    // Its keyring item went with the delete; the record still knows the password.
    for (const auto& kept : deleted.entries) restore_keyring_secret(kept.second, record.account.password);
    // The list may have become shorter since the delete, so the old index is limited to its end.
    const int index = std::clamp(deleted.index, 0, static_cast<int>(servers.size()));
    servers.insert(servers.begin() + index, std::move(record));
    // The shift must come before the old selection is given back, or a restored index would be
    // moved one too far. A selection made since the delete is kept and only shifted.
    if (selected >= index) ++selected;
    if (config_selected >= index) ++config_selected;
    if (deleted.was_selected && selected == -1) selected = index;
    if (deleted.was_config_selected && config_selected == -1) config_selected = index;
    if (deleted.entries.empty()) return index;
    try {
        json list = config.get("servers");
        if (!list.is_array()) list = json::array();
        // The places were saved in rising order and are filled in that order, so entries put back
        // earlier already stand in front of the later ones. A list that has become shorter takes
        // the entry at its end.
        for (auto& [place, entry] : deleted.entries)
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(place, list.size())), std::move(entry));
        config.set("servers", list);
    } catch (const std::exception& e) {
        // The record was moved into the list above, so its address is read from there.
        logger::err("Could not put {}:{} back into the config: {}", servers[static_cast<std::size_t>(index)].ip,
                    servers[static_cast<std::size_t>(index)].port, e.what());
    }
    return index;
}

std::string or_unknown(const std::string& text) { return text.empty() ? "?" : text; }

std::string server_field(const std::string& text) { return single_line(or_unknown(text)); }

std::string players_text(const Server& server) {
    return server_field(server.players) + "/" + server_field(server.max_players);
}

const char* status_name(Status status) {
    switch (status) {
        case Status::Online: return "Online";
        case Status::Offline: return "Offline";
        default: return "Unknown";
    }
}

// A reason comes before the latency, and a negative latency means there is none to show. A default
// time point stands for a server not updated so far.
StatusTooltip status_tooltip(const Server& server, std::chrono::steady_clock::time_point now) {
    StatusTooltip tip;
    tip.status = status_name(server.status);
    if (!server.reason.empty())
        tip.detail = single_line(server.reason);
    else if (server.latency_ms >= 0)
        tip.detail = "Latency: " + std::to_string(server.latency_ms) + " ms";
    if (server.updated == std::chrono::steady_clock::time_point{}) {
        tip.updated = "not updated yet";
    } else {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - server.updated).count();
        // An update stamped later than the given time shows as 0 s, not as a negative age.
        tip.updated = "updated " + std::to_string(std::max<long long>(0, age)) + " s ago";
    }
    return tip;
}

std::string offline_reason_text(const Server& server) {
    if (server.reason.empty()) return "";
    return single_line(server.reason);
}

// The order decides: an offline server shows as offline even while its netver is still "?", which
// otherwise means that its details are being fetched.
InfoState info_state(const std::vector<Server>& servers, int selected) {
    if (servers.empty()) return InfoState::NoServers;
    const bool valid = selected >= 0 && selected < static_cast<int>(servers.size());
    if (valid && servers[static_cast<std::size_t>(selected)].status == Status::Offline) return InfoState::Offline;
    if (valid && servers[static_cast<std::size_t>(selected)].netver == "?") return InfoState::Fetching;
    if (!valid) return InfoState::NoSelection;
    return InfoState::Details;
}

InfoTexts info_texts(const Server& server) {
    return {"Version: " + server_field(server.version), "NetVer: " + server_field(server.netver),
            "Players: " + players_text(server)};
}

// Scales the picture to cover the whole window with its shape kept, centred, with the excess
// outside. A 4:3 picture in a 1600 by 900 window is drawn 1600 by 1200, from y -150 to 1050.
Rect background_rect(float width, float height, float picture_aspect) {
    // A window without height, as when minimised, would divide by zero.
    const float window_aspect = height > 0 ? width / height : 1.0f;
    float drawn_width, drawn_height;
    if (picture_aspect < window_aspect) {
        drawn_width = width;
        drawn_height = width / picture_aspect;
    } else {
        drawn_height = height;
        drawn_width = picture_aspect * height;
    }
    const float x0 = (width - drawn_width) / 2;
    const float y0 = (height - drawn_height) / 2;
    return {x0, y0, x0 + drawn_width, y0 + drawn_height};
}

std::string settings_server_address(const Server& server) {
    return " (" + single_line(server.ip) + ":" + single_line(server.port) + ")";
}

std::string settings_server_label(const Server& server) {
    // A long name is cut so that the address still shows.
    constexpr std::size_t kNameGlyphs = 64;
    return single_line(server.name, kNameGlyphs) + settings_server_address(server);
}

// Tries three forms in turn: everything, a shortened name with the full address, and the whole
// text shortened. With a width of 250, a name of 200 and an address of 120, the name gets 130.
std::string settings_server_label(const Server& server, float width, const Advance& advance,
                                  std::string_view ellipsis) {
    const std::string name = single_line(server.name);
    const std::string address = settings_server_address(server);
    if (text_width(name, advance) + text_width(address, advance) <= width) return name + address;
    const float room = width - text_width(address, advance);
    // The room turns negative when the address alone is too wide; then the address has to be cut
    // as well.
    if (room >= text_width(ellipsis, advance)) return shorten_to_width(name, room, advance, ellipsis) + address;
    return shorten_to_width(name + address, width, advance, ellipsis);
}

// The gap above the content is the space left over, up to 30 percent of the height. With 1000
// available, content of 400 starts at 300, of 900 at 100 and of 1200 at 0. The available height
// must not be negative, since clamp() needs its bounds in order.
float page_top_offset(float avail_height, float content_height) {
    return std::clamp(avail_height - content_height, 0.0f, avail_height * 0.3f);
}

PageButtons page_buttons(int config_selected, unsigned page) {
    if (config_selected == -1) return {false, false};
    if (page == 0) return {false, true};
    return {true, false};
}

// Opening this view closes the other two. Closing it leaves no view open, so settle_main_view()
// has to run afterwards to bring the main one back.
void press_settings_toggle(ViewFlags& flags) {
    if (flags.settings) {
        flags.settings = false;
    } else {
        flags.server_list = false;
        flags.main = false;
        flags.settings = true;
    }
}

void press_server_list_toggle(ViewFlags& flags) {
    if (flags.server_list) {
        flags.server_list = false;
    } else {
        flags.server_list = true;
        flags.settings = false;
        flags.main = false;
    }
}

void settle_main_view(ViewFlags& flags) {
    if (!flags.settings && !flags.server_list) flags.main = true;
}

MainButton main_button(bool starting, bool running) {
    // Running is tested first, so a game that is up offers Stop even while the start is still
    // marked as under way.
    if (running) return MainButton::Stop;
    if (!starting) return MainButton::Play;
    return MainButton::Cancel;
}

// Without a valid selection a step down the list begins at the first row and a step up at the
// last. The ends do not wrap: in a list of five, one step on from 4 stays at 4.
int step_selection(int selected, int step, int count) {
    if (count <= 0) return -1;
    if (selected < 0 || selected >= count) return step > 0 ? 0 : count - 1;
    return std::clamp(selected + step, 0, count - 1);
}

float advance_progress(float progress, float dt) { return std::min(1.0f, progress + dt * 0.3f); }

Rect row_tooltip_rect(const Rect& row, float tip_width, float tip_height, float display_width,
                      float display_height) {
    // The tip moves left to stay on the display: 300 wide at x 600 on a display of 800, it starts
    // at 500. The outer max() wins for a tip wider than the display, which then starts at 0.
    const float x0 = std::max(0.0f, std::min(row.x0, display_width - tip_width));
    const float room_below = display_height - row.y1;
    const float room_above = row.y0;
    // When it fits neither side, the side with more room: cut at the display's edge rather
    // than over the row.
    const bool below = tip_height <= room_below || (tip_height > room_above && room_below >= room_above);
    // On a display 600 high, a row from 500 to 520 leaves 80 below, so a tip of 100 goes above it
    // and starts at 400.
    const float y0 = below ? row.y1 : row.y0 - tip_height;
    return {x0, y0, x0 + tip_width, y0 + tip_height};
}

}  // namespace panel
