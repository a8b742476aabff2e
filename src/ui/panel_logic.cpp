/*
 * Holds the decisions behind the launcher's panels and draws nothing itself: callers pass state in
 * and get back a value or changed arguments. A new server goes through check_add_dialog first,
 * because add_server stores the port it is given and fills in no default. add_server and
 * delete_server change both the in-memory list and the config. The view toggles edit one ViewFlags
 * and rely on settle_main_view afterwards to bring back the main view when nothing else is open.
 */
#include "ui/panel_logic.hpp"

#include <algorithm>
#include <regex>

#include <stb_image.h>

#include "config_file.hpp"
#include "logger.hpp"

namespace panel {

bool is_ipv4_text(const std::string& ip) {
    static const std::regex ipv4_regex("^([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)$", std::regex::ECMAScript);
    return std::regex_match(ip, ipv4_regex);
}

AddDialogCheck check_add_dialog(const std::string& ip, const std::string& port, const std::vector<Server>& servers) {
    AddDialogCheck check;
    check.effective_port = port.empty() ? kDefaultServerPort : port;
    check.ip_valid = is_ipv4_text(ip);
    check.ip_entered = !ip.empty();
    // Compares with the effective port, so an empty port field still matches an entry that uses
    // the default one.
    check.duplicate = std::any_of(servers.begin(), servers.end(), [&](const Server& s) {
        return s.ip == ip && s.port == check.effective_port;
    });
    check.disable_continue = !check.ip_entered || !check.ip_valid || check.duplicate;
    return check;
}

bool add_server(ConfigManager& config, std::vector<Server>& servers, const std::string& name, const std::string& ip,
                const std::string& effective_port) {
    Server server;
    server.name = name.empty() ? kDefaultServerName : name;
    server.ip = ip;
    server.port = effective_port;
    json entry = {{"name", server.name},
                  {"desc", ""},
                  {"ip", server.ip},
                  {"port", server.port},
                  {"netver", ""},
                  {"players", ""},
                  {"max_players", ""},
                  {"version", ""},
                  {"account", {{"username", ""}, {"password", ""}}},
                  {"settings", {{"laa", true}, {"hash_warning", false}}}};
    // The JSON entry is built before this because the move may empty the strings. The list grows
    // before the config is touched, so on a config failure the function returns false but the
    // server stays listed.
    servers.push_back(std::move(server));
    try {
        if (!config.get("servers").is_array()) config.set("servers", json::array());
        // The size is the next free index: with three saved entries the new one goes to servers/3.
        const auto new_index = config.get("servers").size();
        config.set("servers/" + std::to_string(new_index), entry);
        return true;
    } catch (const std::exception& e) {
        logger::err("Could not add {}:{} to the config: {}", ip, effective_port, e.what());
        return false;
    }
}

// Both indexes refer to the list before the erase. Deleting either selected server clears both
// selections; otherwise an index above the gap moves down, so deleting 1 turns 3 into 2, leaves 0
// alone and keeps -1.
void update_selection_after_delete(int deleted, int& selected, int& config_selected) {
    if (deleted == config_selected || deleted == selected) {
        selected = config_selected = -1;
        return;
    }
    if (selected >= 0 && selected > deleted) --selected;
    if (config_selected >= 0 && config_selected > deleted) --config_selected;
}

void delete_server(ConfigManager& config, std::vector<Server>& servers, int index, int& selected,
                   int& config_selected) {
    if (index < 0 || index >= static_cast<int>(servers.size())) return;
    update_selection_after_delete(index, selected, config_selected);
    const Server& server = servers[static_cast<std::size_t>(index)];
    // The config position may differ from the list position, so the entry is found by address and
    // port. This must precede servers.erase, which invalidates the server reference.
    int entry = find_server_index_by_ip(config, server.ip, server.port);
    if (entry != -1) config.erase("servers/" + std::to_string(entry));
    servers.erase(servers.begin() + index);
}

std::string or_unknown(const std::string& text) { return text.empty() ? "?" : text; }

std::string players_text(const Server& server) {
    return or_unknown(server.players) + "/" + or_unknown(server.max_players);
}

InfoState info_state(const std::vector<Server>& servers, int selected) {
    if (servers.empty()) return InfoState::NoServers;
    const bool valid = selected >= 0 && selected < static_cast<int>(servers.size());
    // A netver of exactly "?" means the query is still under way; an empty one counts as Details,
    // and info_texts then prints it as "?".
    if (valid && servers[static_cast<std::size_t>(selected)].netver == "?") return InfoState::Fetching;
    if (!valid) return InfoState::NoSelection;
    return InfoState::Details;
}

InfoTexts info_texts(const Server& server) {
    return {"Version: " + or_unknown(server.version), "NetVer: " + or_unknown(server.netver),
            "Players: " + players_text(server)};
}

namespace {
// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned min_code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min_code = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min_code = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min_code = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    // Keeps the payload bits of the lead: the mask is 1F, 0F or 07 for lengths 2, 3 and 4. For C3
    // A9 the lead gives 3, and the loop makes (3 << 6) | 29 = E9, all in hex.
    unsigned code = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode limit
    // and UTF-16 surrogates.
    if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}
}  // namespace

// Bad input is skipped one byte at a time, so decoding resumes at the next valid sequence: 41 FF
// 42 becomes A?B, and a cut-off E2 82 becomes two question marks.
std::string displayable_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

bool icon_fits(const char* bytes, std::size_t size) {
    if (!bytes || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return false;
    int width = 0, height = 0, channels = 0;
    // Reads the dimensions from the header without decoding pixels, so an oversized picture is
    // refused cheaply.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes), static_cast<int>(size), &width, &height,
                               &channels))
        return false;
    return width > 0 && height > 0 && width <= kMaxIconSide && height <= kMaxIconSide;
}

// Scales the picture to cover the window and centres it, so the overflow is equal on both sides. A
// square picture in a 1000 by 500 window is drawn 1000 by 1000, from y -250 to 750.
Rect background_rect(float width, float height, float picture_aspect) {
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

std::string settings_server_label(const Server& server) {
    return server.name + " (" + server.ip + ":" + server.port + ")";
}

// At most one arrow is enabled, which keeps the page number within 0 and 1.
PageButtons page_buttons(int config_selected, unsigned page) {
    if (config_selected == -1) return {false, false};
    if (page == 0) return {false, true};
    return {true, false};
}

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
    if (running) return MainButton::Stop;
    if (!starting) return MainButton::Play;
    return MainButton::Cancel;
}

float advance_progress(float progress, float dt) { return std::min(1.0f, progress + dt * 0.3f); }

}  // namespace panel
