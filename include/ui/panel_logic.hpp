#pragma once
// The decisions the panels make, as plain functions that tests call without a window.
#include <string>
#include <vector>

#include "config.hpp"
#include "state.hpp"

namespace panel {

// ---- server list and add-server dialog ----

struct AddDialogCheck {
    std::string effective_port;
    bool ip_valid = false;
    bool ip_entered = false;
    bool duplicate = false;
    bool disable_continue = true;
};

// Four groups of decimal digits joined by dots, nothing else.
bool is_ipv4_text(const std::string& ip);
AddDialogCheck check_add_dialog(const std::string& ip, const std::string& port, const std::vector<Server>& servers);

// Appends the record and its configuration entry ("Continue"). False when the document
// could not take the entry (a hand-edited shape); the record is added either way.
bool add_server(ConfigManager& config, std::vector<Server>& servers, const std::string& name, const std::string& ip,
                const std::string& effective_port);

// The selection update of Delete: both cleared when either points at the row, else
// indices behind it move up by one.
void update_selection_after_delete(int deleted, int& selected, int& config_selected);

// Delete of record i: selections, configuration entry, record.
void delete_server(ConfigManager& config, std::vector<Server>& servers, int index, int& selected,
                   int& config_selected);

// "?" for an empty field.
std::string or_unknown(const std::string& text);
std::string players_text(const Server& server);

// ---- information panel ----

enum class InfoState { NoServers, Fetching, NoSelection, Details };
InfoState info_state(const std::vector<Server>& servers, int selected);
inline constexpr const char* kNoServersText = "Add a server either via the config file or the server browser";
inline constexpr const char* kFetchingText = "Fetching server information..";
inline constexpr const char* kNoSelectionText = "Select a server from the server browser to begin playing!";

struct InfoTexts {
    std::string version;
    std::string netver;
    std::string players;
};
InfoTexts info_texts(const Server& server);

// Network text made safe to draw: invalid UTF-8 bytes become '?', nothing is dropped.
std::string displayable_text(const std::string& text);

// Icons whose pictures would be larger than this on a side are not decoded.
inline constexpr int kMaxIconSide = 4096;
bool icon_fits(const char* bytes, std::size_t size);

// ---- frame ----

struct Rect {
    float x0, y0, x1, y1;
};
// The picture scaled to cover the window, centred, keeping its aspect.
Rect background_rect(float width, float height, float picture_aspect);

// ---- settings view ----

std::string settings_server_label(const Server& server);
struct PageButtons {
    bool left_enabled;
    bool right_enabled;
};
PageButtons page_buttons(int config_selected, unsigned page);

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

}  // namespace panel
