#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>
#include <optional>
#include <string>

#include "carvell/app/deferred_work.hpp"
#include "carvell/app/display_text.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "carvell/app/history_charts.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/list_files.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/app/watch_ui.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/list_exchange.hpp"
#include "carvell/core/poller.hpp"
#include "carvell/core/server_list.hpp"
#include "carvell/core/state.hpp"

namespace {

ImU32 status_colour(Status status) {
    switch (status) {
        case Status::Online: return IM_COL32(0, 255, 0, 255);
        case Status::Offline: return IM_COL32(255, 0, 0, 255);
        default: return IM_COL32(255, 255, 0, 255);
    }
}

// The text columns after the name fit the widest text they showed, up to a bound that
// leaves the name its room; the name column stretches over the rest. The last hour's
// spark comes last, at a width of its own, and the header's menu hides it.
constexpr int kColumns = 9;
constexpr int kFirstFittedColumn = 2;
constexpr int kSparkColumn = 8;
const char* const kHeaders[kColumns] = {"Status", "Server name", "IP Address", "Port",
                                        "Players", "Ping", "Version", "Last played", "Last hour"};
// What each column sorts by (the port and spark columns do not sort).
constexpr panel::SortColumn kSortBy[kColumns] = {panel::SortColumn::Status,   panel::SortColumn::Name,
                                                panel::SortColumn::Address,  panel::SortColumn::None,
                                                panel::SortColumn::Players,  panel::SortColumn::Ping,
                                                panel::SortColumn::Version,  panel::SortColumn::LastPlayed,
                                                panel::SortColumn::None};

struct ColumnFit {
    std::array<float, kColumns> widest{};   // measured while drawing this frame
    std::array<float, kColumns> fitted{};   // what the columns were last set to
    float bound = 0;
};
ColumnFit g_fit;

float fitted_column_bound(float table_width) { return std::min(ImGui::GetFontSize() * 12, table_width * 0.15f); }

// A header's text and, for a column that sorts, the room its sort arrow takes beside it.
float header_width(int column) {
    float width = ImGui::CalcTextSize(kHeaders[column]).x;
    if (kSortBy[column] != panel::SortColumn::None)
        width += ImGui::GetFontSize() * 0.65f + ImGui::GetStyle().FramePadding.x;
    return std::ceil(width);
}

// Sets the fitted columns to last frame's widest texts when those changed, so a column
// the player resized keeps its width until what it shows changes.
void fit_columns(ImGuiTable* table) {
    // A table made anew (or reset) starts from its set-up widths: fit it again.
    if (table->IsInitializing) g_fit.fitted = {};
    for (int c = kFirstFittedColumn; c < kSparkColumn; ++c) {
        if (g_fit.widest[c] > 0 && g_fit.widest[c] != g_fit.fitted[c]) {
            table->Columns[c].WidthRequest = g_fit.widest[c];
            g_fit.fitted[c] = g_fit.widest[c];
        }
        g_fit.widest[c] = header_width(c);
    }
}

void fitted_cell(int column, const std::string& text) {
    if (!ImGui::TableSetColumnIndex(column)) return;
    const float width = CellText(text);
    g_fit.widest[column] = std::max(g_fit.widest[column], std::min(std::ceil(width), g_fit.bound));
}

// The status cell's tooltip: status, reason or latency, age of the result, and news. It
// sits below the row (above it near the display's bottom), so the row's name stays in view.
void status_tooltip(const Server& server, const panel::Rect& row) {
    static ImVec2 last_size(0, 0);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const panel::Rect at = panel::row_tooltip_rect(row, last_size.x, last_size.y, display.x, display.y);
    const auto now = std::chrono::steady_clock::now();
    const panel::StatusTooltip tip = panel::status_tooltip(server, now);
    // The age is shown in whole seconds, and a new round trip replaces the one shown.
    if (server.updated != std::chrono::steady_clock::time_point{}) {
        const auto age = now - server.updated;
        frames::redraw_at(now + (std::chrono::seconds(1) - age % std::chrono::seconds(1)));
    }
    if (server.reason.empty() && server.latency_ms >= 0) frames::note_latency_shown();
    ImGui::SetNextWindowPos(ImVec2(at.x0, at.y0));
    ImGui::BeginTooltip();
    last_size = ImGui::GetWindowSize();
    ImGui::TextUnformatted(display::line(tip.status).c_str());
    if (!tip.detail.empty()) TextEllipsized(tip.detail, panel::px(480));
    ImGui::TextDisabled("%s", tip.updated.c_str());
    if (!server.news.empty()) {
        ImGui::Separator();
        BoundedText(server.news);
    }
    ImGui::EndTooltip();
}

// What a row asked for this frame; done after the table, so no record moves while it is drawn.
struct RowAction {
    enum class Kind { None, Delete, Edit, MoveUp, MoveDown, Drop, Sort, PlayersOrder, Paste } kind = Kind::None;
    int index = -1;   // the row's record
    int target = -1;  // Drop: the record whose place it takes; Sort: the column
    bool descending = false;
};

constexpr const char* kRowPayload = "carvell_server_row";

// The context menu's "Sort by" items: every sortable column each way, and the player's order.
void sort_menu(RowAction& action, int index) {
    const bool open = ImGui::BeginMenu("Sort by");
    panel::note_item("row_menu/sort");
    if (!open) return;
    for (int c = 0; c < kColumns; ++c) {
        if (kSortBy[c] == panel::SortColumn::None) continue;
        for (bool descending : {false, true}) {
            const std::string label = std::string(kHeaders[c]) + (descending ? ", descending" : "");
            if (ImGui::MenuItem(label.c_str())) action = {RowAction::Kind::Sort, index, c, descending};
            panel::note_item(("row_menu/sort/" + std::to_string(c) + (descending ? "d" : "a")).c_str());
        }
    }
    if (ImGui::MenuItem("Your order")) action = {RowAction::Kind::PlayersOrder, index};
    panel::note_item("row_menu/sort/none");
    ImGui::EndMenu();
}

// Dragging a row's selectable carries its record; dropping on another row puts it there.
void drag_and_drop(const Server& server, int i, RowAction& action) {
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
        ImGui::SetDragDropPayload(kRowPayload, &i, sizeof i);
        ImGui::TextUnformatted(display::line(panel::single_line(server.name)).c_str());
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kRowPayload)) {
            int from = -1;
            std::memcpy(&from, payload->Data, sizeof from);
            action = {RowAction::Kind::Drop, from, i};
        }
        ImGui::EndDragDropTarget();
    }
}

// The keys that open the selected row's context menu, as a right click does: the Menu key,
// Shift+F10, or Y (triangle) on a gamepad.
bool menu_key_pressed() {
    if (panel::typing() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return false;
    const ImGuiIO& io = ImGui::GetIO();
    return ImGui::IsKeyPressed(ImGuiKey_Menu, false) || (io.KeyShift && ImGui::IsKeyPressed(ImGuiKey_F10, false)) ||
           ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false);
}

// One record's row. With focus, navigation starts on it.
RowAction server_row(int i, bool focus, const panel::LastPlayedClock& clock) {
    const Server& server = g_servers[static_cast<std::size_t>(i)];
    RowAction action;
    // Ids follow the record, so a moved row keeps the keyboard.
    ImGui::PushID(static_cast<int>(server.id));
    ImGui::PushID(static_cast<int>(server.id >> 32));
    ImGui::TableNextRow();
    if (ImGui::TableSetColumnIndex(0)) {
        ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, status_colour(server.status));
        // A hover target of the cell's size, submitted before the row's selectable.
        ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetTextLineHeight()));
        panel::note_item("status", i);
        if (ImGui::IsItemHovered()) {
            // The row reaches a cell padding above and below the cell's content.
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            const float pad = ImGui::GetStyle().CellPadding.y + 1;
            status_tooltip(server, {min.x, min.y - pad, max.x, max.y + pad});
        }
    }
    ImGui::TableSetColumnIndex(1);
    // The selectable has an id of its own; the name is drawn beside it as typed, "##" included.
    // Moving onto a row with the arrows or the d-pad selects it, as a click does. Nothing
    // later in the row takes clicks, so it claims no overlap: an overlapping item counts
    // as hovered only from its second frame, and a tap (move and press in one frame) is lost.
    if (ImGui::Selectable("##row", g_selected_server_index == i,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags(ImGuiSelectableFlags_SelectOnNav)))
        g_selected_server_index = i;
    if (focus) {
        panel::focus_last_item();
        ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleCenterY);
    }
    panel::note_item("row", i);
    drag_and_drop(server, i, action);
    // The keys open the selected row's menu, as F2 and Delete act on the selected row.
    if (g_selected_server_index == i && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        menu_key_pressed())
        ImGui::OpenPopup("add_server_context");
    if (ImGui::BeginPopupContextItem("add_server_context")) {
        if (ImGui::MenuItem("Edit", "F2")) action = {RowAction::Kind::Edit, i};
        panel::note_item("row_menu/edit");
        if (ImGui::MenuItem("Move up", "Alt+Up")) action = {RowAction::Kind::MoveUp, i};
        panel::note_item("row_menu/up");
        if (ImGui::MenuItem("Move down", "Alt+Down")) action = {RowAction::Kind::MoveDown, i};
        panel::note_item("row_menu/down");
        sort_menu(action, i);
        // The link names the address, port and name, never the login.
        const auto invite = panel::invite_link(server);
        if (ImGui::MenuItem("Copy invite link", nullptr, false, invite.has_value())) ImGui::SetClipboardText(invite->c_str());
        panel::note_item("row_menu/copy_link");
        if (!invite && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("A link can only name an IPv4 address or a host name, and a port from 1 to 65535");
        // Name, address and port only: a login never leaves the launcher this way.
        if (ImGui::MenuItem("Copy this server")) ImGui::SetClipboardText(panel::export_document(g_servers, {i}).c_str());
        panel::note_item("row_menu/copy");
        if (ImGui::MenuItem("Copy the whole list"))
            ImGui::SetClipboardText(panel::export_document(g_servers, {}).c_str());
        panel::note_item("row_menu/copy_all");
        // To a file the player chooses, through the system's dialog on a worker.
        if (ImGui::MenuItem("Export this server...", nullptr, false, !list_files::busy()))
            list_files::start_export(panel::export_document(g_servers, {i}), 1);
        panel::note_item("row_menu/export_one");
        if (ImGui::MenuItem("Export list...", nullptr, false, !list_files::busy()))
            list_files::start_export(panel::export_document(g_servers, {}), g_servers.size());
        panel::note_item("row_menu/export");
        if (ImGui::MenuItem("Import list...", nullptr, false, !list_files::busy())) list_files::start_import();
        panel::note_item("row_menu/import");
        if (ImGui::MenuItem("Paste servers", "Ctrl+V")) action = {RowAction::Kind::Paste, i};
        panel::note_item("row_menu/paste");
        watch_ui::menu_items(g_servers[static_cast<std::size_t>(i)]);
        if (ImGui::MenuItem("Delete")) action = {RowAction::Kind::Delete, i};
        panel::note_item("row_menu/delete");
        ImGui::EndPopup();
    }
    ImGui::SameLine(0, 0);
    CellText(panel::single_line(server.name));
    panel::note_item("name", i);
    fitted_cell(2, panel::server_field(server.ip));
    fitted_cell(3, panel::server_field(server.port));
    fitted_cell(4, panel::players_text(server));
    fitted_cell(5, panel::ping_text(server));
    frames::note_latency_shown();  // a new round trip changes the Ping column
    fitted_cell(6, panel::server_field(server.version));
    fitted_cell(7, panel::last_played_text(server.last_played, clock.now, clock.utc_offset));
    // "5 min ago" moves on by itself: looked at again within a minute while it is shown.
    if (server.last_played) frames::redraw_at(std::chrono::steady_clock::now() + std::chrono::minutes(1));
    if (ImGui::TableSetColumnIndex(kSparkColumn)) charts::row_spark(server.id);
    ImGui::PopID();
    ImGui::PopID();
    return action;
}

// "Add new server", centred on the add row. It goes into the row's background layer after
// the row's hover colour, so hovering the row never covers it; drawn into the window behind
// the table, it would lie under the table's own layer.
void add_row_label(const ImVec2& row_pos) {
    const char* label = "Add new server";
    const float label_width = ImGui::CalcTextSize(label).x;
    const float centre = (ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2;
    ImGui::TablePushBackgroundChannel();
    ImGui::GetWindowDrawList()->AddText(ImVec2(centre - label_width / 2, row_pos.y),
                                        ImGui::GetColorU32(ImGuiCol_Text, 1.0f), label);
    ImGui::TablePopBackgroundChannel();
}

// Digits only: the decimal flag would also let '.', '+', '-', '*' and '/' through.
int port_character_filter(ImGuiInputTextCallbackData* data) {
    return panel::is_port_character(data->EventChar) ? 0 : 1;
}

// The add and edit dialogs: the same fields, checks and keys.
struct ServerDialog {
    ServerDialog(const char* title_text, const char* item_prefix) : title(title_text), item(item_prefix) {}
    const char* title;
    const char* item;  // prefix of its items' names for the tests: "add" or "edit"
    bool open = false;
    std::uint64_t record = 0;  // edit: the record's id
    std::string name, ip, port;
};

std::string item_name(const ServerDialog& dialog, const char* what) { return std::string(dialog.item) + "/" + what; }

int record_index(std::uint64_t id) {
    for (std::size_t i = 0; i < g_servers.size(); ++i)
        if (g_servers[i].id == id) return static_cast<int>(i);
    return -1;
}

// Draws the dialog while it is open; true when Continue (or Enter) was pressed with
// Continue enabled. `except` is the record whose own address is no duplicate.
bool server_dialog(ServerDialog& dialog, int except, std::string& effective_port) {
    if (dialog.open) ImGui::OpenPopup(dialog.title);
    if (!ImGui::BeginPopupModal(dialog.title, &dialog.open, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    // The Enter that opened the dialog is not one that adds.
    const bool appearing = ImGui::IsWindowAppearing();
    // Typing goes to Name at once, whether a click, Enter or the gamepad opened the dialog.
    if (appearing) ImGui::SetKeyboardFocusHere();
    // The hints show what an empty field becomes.
    ImGui::InputTextWithHint("Name", kDefaultServerName, &dialog.name);
    panel::note_item(item_name(dialog, "name").c_str());
    ImGui::InputTextWithHint("IP Address", "or a host name", &dialog.ip);
    panel::note_item(item_name(dialog, "ip").c_str());
    ImGui::InputTextWithHint("Port", kDefaultServerPort, &dialog.port, ImGuiInputTextFlags_CallbackCharFilter,
                             port_character_filter);
    panel::note_item(item_name(dialog, "port").c_str());
    const panel::ServerDialogCheck check = panel::check_server_dialog(dialog.ip, dialog.port, g_servers, except);
    // Why Continue is disabled. The line is kept while empty, so the dialog keeps its size.
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.62f, 0.45f, 1.0f));
    ImGui::TextUnformatted(check.reason.c_str());
    ImGui::PopStyleColor();
    panel::note_item(item_name(dialog, "reason").c_str());
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    if (check.disable_continue) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button("Continue", ImVec2(-FLT_MIN, 0));
    panel::note_item(item_name(dialog, "continue").c_str());
    if (check.disable_continue) ImGui::EndDisabled();
    // Enter adds as Continue does, and only when Continue could be pressed; Escape (or B) closes.
    const bool confirmed = pressed || (!appearing && !check.disable_continue && panel::enter_pressed());
    if (confirmed || (!appearing && panel::cancel_pressed())) {
        ImGui::CloseCurrentPopup();
        dialog.open = false;
    }
    ImGui::EndPopup();
    effective_port = check.effective_port;
    return confirmed;
}

ServerDialog g_add{"Add New Server", "add"};
ServerDialog g_edit{"Edit Server", "edit"};

void add_server_dialog() {
    std::string effective_port;
    if (!server_dialog(g_add, -1, effective_port)) return;
    panel::add_server(config(), g_servers, g_add.name, g_add.ip, effective_port);
    // Listed at once, not when the poller next wakes by itself.
    panel::defer_until_unlocked(wake_poller);
}

void edit_server_dialog() {
    const int index = record_index(g_edit.record);
    if (index == -1) g_edit.open = false;  // deleted meanwhile
    std::string effective_port;
    if (!server_dialog(g_edit, index, effective_port) || index == -1) return;
    panel::edit_server(config(), g_servers, index, g_edit.name, g_edit.ip, effective_port);
    panel::defer_until_unlocked(wake_poller);  // the new address is listed at once
}

void open_edit_dialog(int index) {
    const Server& server = g_servers[static_cast<std::size_t>(index)];
    g_edit.record = server.id;
    g_edit.name = server.name;
    g_edit.ip = server.ip;
    g_edit.port = server.port;
    g_edit.open = true;
}

// The import's preview while it is shown: nothing is added before "Import" (or Enter).
std::optional<panel::ImportPreview> g_import;
bool g_import_open = false;

ImVec4 import_colour(panel::ImportKind kind) {
    switch (kind) {
        case panel::ImportKind::New: return ImVec4(0.55f, 0.95f, 0.55f, 1.0f);
        case panel::ImportKind::Listed: return ImVec4(0.7f, 0.7f, 0.7f, 1.0f);
        default: return ImVec4(1.0f, 0.62f, 0.45f, 1.0f);
    }
}

std::string import_line(const panel::ImportItem& item) {
    std::string text = "line " + std::to_string(item.line) + ": ";
    text += panel::single_line(item.address + ":" + item.port, 80);
    if (item.kind != panel::ImportKind::Invalid) text += "  " + panel::single_line(item.name, 64);
    if (!item.reason.empty()) text += "  (" + item.reason + ")";
    return text;
}

// Every line of the preview, in a scrolling box that draws only what shows.
void import_items(const panel::ImportPreview& preview) {
    const ImVec2 size(panel::px(640), std::min(panel::px(320), ImGui::GetTextLineHeightWithSpacing() *
                                                                     (static_cast<float>(preview.items.size()) + 1)));
    ImGui::BeginChild("##import_items", size, ImGuiChildFlags_Border);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(preview.items.size()));
    while (clipper.Step())
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            const panel::ImportItem& item = preview.items[static_cast<std::size_t>(k)];
            ImGui::PushStyleColor(ImGuiCol_Text, import_colour(item.kind));
            ImGui::TextUnformatted(display::line(import_line(item)).c_str());
            ImGui::PopStyleColor();
        }
    ImGui::EndChild();
}

// "Import Servers": what the text holds, and Import or Cancel.
void import_dialog() {
    const char* title = "Import Servers";
    if (g_import_open) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, &g_import_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const bool appearing = ImGui::IsWindowAppearing();
    const panel::ImportPreview& preview = *g_import;
    const std::size_t fresh = preview.count(panel::ImportKind::New);
    if (!preview.refused.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, import_colour(panel::ImportKind::Invalid));
        ImGui::PushTextWrapPos(panel::px(640));
        ImGui::TextUnformatted(preview.refused.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    } else {
        ImGui::Text("%zu new, %zu already listed (skipped), %zu invalid (skipped)", fresh,
                    preview.count(panel::ImportKind::Listed), preview.count(panel::ImportKind::Invalid));
        import_items(preview);
    }
    panel::note_item("import/summary");
    ImGui::Separator();
    if (fresh == 0) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button("Import", panel::px(120, 0));
    panel::note_item("import/import");
    if (fresh == 0) ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", panel::px(120, 0));
    panel::note_item("import/cancel");
    const bool confirmed = fresh > 0 && (pressed || (!appearing && panel::enter_pressed()));
    if (confirmed) {
        panel::apply_import(config(), g_servers, preview);
        panel::defer_until_unlocked(wake_poller);
    }
    if (confirmed || cancel || (!appearing && panel::cancel_pressed())) {
        ImGui::CloseCurrentPopup();
        g_import_open = false;
    }
    ImGui::EndPopup();
}

void open_import(std::string_view text) {
    g_import = panel::preview_import(text, g_servers);
    g_import_open = true;
}

// The last delete, while Undo is offered for it.
std::optional<panel::DeletedServer> g_deleted;

// "Deleted <name>. Undo" under the list. True when Undo was pressed.
bool undo_line() {
    const char* label = "Undo";
    const float button_width = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
    const float text_width = ImGui::GetContentRegionAvail().x - button_width - ImGui::GetStyle().ItemSpacing.x;
    ImGui::AlignTextToFramePadding();
    TextEllipsized(panel::deleted_text(*g_deleted), std::max(text_width, 0.0f));
    panel::note_item("undo/text");
    ImGui::SameLine();
    const bool pressed = ImGui::Button(label);
    panel::note_item("undo");
    return pressed;
}

}  // namespace


namespace {

// The search, its toggles and the view they leave, kept from frame to frame.
panel::ListFilter g_filter;
panel::SearchIndex g_search_index;
// A sort chosen in the context menu, applied to the table's own specs next frame (-1 none;
// kColumns asks for the player's order).
int g_sort_request = -1;
bool g_sort_request_descending = false;
bool g_focus_search = false;

bool list_keys_free() {
    return !panel::typing() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
           ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
}

bool ctrl_pressed(ImGuiKey key) {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyCtrl && !io.KeyShift && !io.KeyAlt && ImGui::IsKeyPressed(key, false);
}

// The search field, the three toggles and how many servers they hide, above the table.
void search_line(std::size_t total, std::size_t shown) {
    if (g_focus_search) {
        ImGui::FocusWindow(ImGui::GetCurrentWindow());
        ImGui::ActivateItemByID(ImGui::GetID("##search"));
        g_focus_search = false;
    }
    ImGui::SetNextItemWidth(std::min(panel::px(320), ImGui::GetContentRegionAvail().x * 0.35f));
    // Escape empties the field, and leaves it when it is empty.
    ImGui::InputTextWithHint("##search", "Search (Ctrl+F)", &g_filter.query, ImGuiInputTextFlags_EscapeClearsAll);
    panel::note_item("search");
    ImGui::SameLine();
    ImGui::Checkbox("Hide offline", &g_filter.hide_offline);
    panel::note_item("filter/offline");
    ImGui::SameLine();
    ImGui::Checkbox("Hide full", &g_filter.hide_full);
    panel::note_item("filter/full");
    ImGui::SameLine();
    ImGui::Checkbox("Hide empty", &g_filter.hide_empty);
    panel::note_item("filter/empty");
    const std::string hidden = panel::hidden_text(total, shown);
    if (!hidden.empty()) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        TextEllipsized(hidden, std::max(ImGui::GetContentRegionAvail().x, 0.0f));
        panel::note_item("hidden");
    }
}

// The table's sort, after a sort asked for in the context menu is applied.
panel::ListSort table_sort() {
    if (g_sort_request >= 0) {
        if (g_sort_request < kColumns)
            ImGui::TableSetColumnSortDirection(g_sort_request,
                                               g_sort_request_descending ? ImGuiSortDirection_Descending
                                                                         : ImGuiSortDirection_Ascending,
                                               false);
        else
            ImGui::TableSetColumnSortDirection(0, ImGuiSortDirection_None, false);
        g_sort_request = -1;
    }
    panel::ListSort sort;
    const ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs();
    if (specs && specs->SpecsCount > 0) {
        const ImGuiTableColumnSortSpecs& first = specs->Specs[0];
        if (first.ColumnIndex >= 0 && first.ColumnIndex < kColumns) sort.column = kSortBy[first.ColumnIndex];
        sort.descending = first.SortDirection == ImGuiSortDirection_Descending;
    }
    if (specs) const_cast<ImGuiTableSortSpecs*>(specs)->SpecsDirty = false;
    return sort;
}

void set_up_columns() {
    ImGui::TableSetupScrollFreeze(1, 1);
    // The status column draws no header but is named in the header's context menu.
    ImGui::TableSetupColumn(kHeaders[0],
                            ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoReorder |
                                ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_NoHeaderLabel,
                            panel::px(20));
    // The row's selectable lives in this column: hiding it would make rows unreachable.
    ImGui::TableSetupColumn(kHeaders[1], ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoHide);
    // A width given here keeps Dear ImGui's own fitting out: it would measure the cut texts.
    for (int c = kFirstFittedColumn; c < kSparkColumn; ++c) {
        ImGuiTableColumnFlags flags = ImGuiTableColumnFlags_WidthFixed;
        if (kSortBy[c] == panel::SortColumn::None) flags |= ImGuiTableColumnFlags_NoSort;
        // The busiest and the most recent come first.
        if (kSortBy[c] == panel::SortColumn::Players || kSortBy[c] == panel::SortColumn::LastPlayed)
            flags |= ImGuiTableColumnFlags_PreferSortDescending;
        ImGui::TableSetupColumn(kHeaders[c], flags, ImGui::CalcTextSize(kHeaders[c]).x);
    }
    // The spark starts narrow in a narrow window, where the name needs the room more.
    const float spark_width = std::clamp(ImGui::GetContentRegionAvail().x * 0.06f, panel::px(32), panel::px(80));
    ImGui::TableSetupColumn(kHeaders[kSparkColumn], ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoSort,
                            spark_width);
}

// The header row, as Dear ImGui's own draws it, with each header noted for the tests.
void header_row() {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, ImGui::TableGetHeaderRowHeight());
    for (int c = 0; c < kColumns; ++c) {
        if (!ImGui::TableSetColumnIndex(c)) continue;
        const bool no_label = ImGui::TableGetColumnFlags(c) & ImGuiTableColumnFlags_NoHeaderLabel;
        ImGui::PushID(c);
        ImGui::TableHeader(no_label ? "" : ImGui::TableGetColumnName(c));
        ImGui::PopID();
        panel::note_item("header", c);
    }
}

// The view in the player's order (filtered, not sorted): where moves go.
std::vector<int> players_order_view() { return panel::list_view(g_servers, g_filter, {}, g_search_index); }

// Moves record `from` to the place of record `to`; a sorted view goes back to the player's
// order, so the move shows.
void move_row(int from, int to, bool sorted) {
    if (to < 0) return;
    panel::move_server(config(), g_servers, from, to, g_selected_server_index, g_selected_config_server_index);
    if (sorted) g_sort_request = kColumns;
}

}  // namespace

void panel::forget_deleted_server() { g_deleted.reset(); }

// A join link's dialog takes the place of an open add or edit dialog (their fields are kept).
void panel::close_add_server_dialog() {
    g_add.open = false;
    g_edit.open = false;
}

void panel::forget_list_view() {
    g_filter = {};
    g_import.reset();
    g_import_open = false;
    list_files::forget();
    g_sort_request = kColumns;
}

void server_list() {
    place_view_window();
    ImGui::Begin(panel::kServerListWindow, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    // Navigation starts in the table, on the selected row when there is one, and comes back
    // there when the keys ask for the list.
    const bool focus_rows = ImGui::IsWindowAppearing() || panel::take_focus_request(panel::FocusTarget::View);
    const bool keys_free = list_keys_free();
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && ctrl_pressed(ImGuiKey_F))
        g_focus_search = true;
    // Escape in the rows empties the search too.
    if (keys_free && !g_filter.query.empty() && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) g_filter.query.clear();
    // Alt+Up and Alt+Down move the selected row: the navigation's own move is not wanted then.
    const bool alt_up = keys_free && io.KeyAlt && ImGui::IsKeyPressed(ImGuiKey_UpArrow, true);
    const bool alt_down = keys_free && io.KeyAlt && ImGui::IsKeyPressed(ImGuiKey_DownArrow, true);
    if (alt_up || alt_down) ImGui::NavMoveRequestCancel();

    const int selected = g_selected_server_index;
    if (g_deleted && !panel::undo_offered(*g_deleted, std::chrono::steady_clock::now())) g_deleted.reset();
    if (g_deleted) frames::redraw_at(g_deleted->deleted_at + panel::kUndoDeleteTime);  // the offer goes away
    // The undo line's room comes off the table's height.
    const float undo_height = g_deleted ? ImGui::GetFrameHeightWithSpacing() : 0.0f;

    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_Hideable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                  ImGuiTableFlags_ScrollY | ImGuiTableFlags_Sortable | ImGuiTableFlags_SortTristate;
    RowAction action;
    std::vector<int> view;
    // The search line stands above the table but is drawn after it: navigation that starts
    // when the list opens takes the first item drawn, which must be the table's.
    const ImVec2 search_pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(0, ImGui::GetFrameHeight()));
    panel::ListSort sort;
    bool selection_shown = false;
    if (ImGui::BeginTable("##server_list", kColumns, flags,
                          ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - undo_height, 1.0f)))) {
        set_up_columns();
        g_fit.bound = fitted_column_bound(ImGui::GetContentRegionAvail().x);
        fit_columns(ImGui::GetCurrentTable());
        sort = table_sort();
        view = panel::list_view(g_servers, g_filter, sort, g_search_index);
        const auto selected_at = std::find(view.begin(), view.end(), selected);
        selection_shown = selected_at != view.end();
        header_row();
        // Without a selection navigation starts on the header, so that Down selects the first row.
        if (focus_rows) panel::focus_last_item();

        // Only the visible rows are drawn, so thousands of records cost about what a screenful does.
        const panel::LastPlayedClock clock = panel::last_played_clock();
        charts::begin_sparks();
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(view.size()));
        if (focus_rows && selection_shown) {
            const int at = static_cast<int>(selected_at - view.begin());
            clipper.ForceDisplayRangeByIndices(at, at + 1);
        }
        while (clipper.Step())
            for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
                const int i = view[static_cast<std::size_t>(k)];
                RowAction row = server_row(i, focus_rows && i == selected, clock);
                if (row.kind != RowAction::Kind::None) action = row;
            }

        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
        const ImVec2 add_row_pos = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##add_server", false, ImGuiSelectableFlags_SpanAllColumns)) g_add.open = true;
        panel::note_item("add_row");
        add_row_label(add_row_pos);
        ImGui::PopStyleVar();
        add_server_dialog();
        edit_server_dialog();
        // A file read for an import gets the same preview as the clipboard's text.
        if (std::optional<std::string> text = list_files::draw()) open_import(*text);
        if (g_import) import_dialog();
        ImGui::EndTable();
    }
    const ImVec2 after_table = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(search_pos);
    search_line(g_servers.size(), view.size());
    ImGui::SetCursorScreenPos(after_table);
    // The keys act on the selected server only while its row is shown: a hidden row is
    // neither deleted, edited nor moved by a key the player cannot see act.
    const bool act_on_selection = action.kind == RowAction::Kind::None && selection_shown && keys_free;
    if (act_on_selection && ImGui::IsKeyPressed(ImGuiKey_Delete, false)) action = {RowAction::Kind::Delete, selected};
    if (act_on_selection && ImGui::IsKeyPressed(ImGuiKey_F2, false)) action = {RowAction::Kind::Edit, selected};
    // Ctrl+V in the list imports what the clipboard holds, after its preview.
    if (action.kind == RowAction::Kind::None && keys_free && ctrl_pressed(ImGuiKey_V))
        action = {RowAction::Kind::Paste, -1};
    if (act_on_selection && (alt_up || alt_down))
        action = {alt_up ? RowAction::Kind::MoveUp : RowAction::Kind::MoveDown, selected};
    bool undo = g_deleted && undo_line();
    // Ctrl+Z undoes the delete while the list has the keys, as Undo does.
    if (g_deleted && keys_free && ctrl_pressed(ImGuiKey_Z)) undo = true;
    const bool sorted = sort.column != panel::SortColumn::None;
    // Deleting and moving after the table keeps the records from moving while they are drawn.
    // Only the latest delete can be undone: a new one replaces what was kept.
    switch (action.kind) {
        case RowAction::Kind::Delete:
            if (auto deleted = panel::delete_server(config(), g_servers, action.index, g_selected_server_index,
                                                    g_selected_config_server_index))
                g_deleted = std::move(deleted);
            undo = false;
            break;
        case RowAction::Kind::Edit: open_edit_dialog(action.index); break;
        case RowAction::Kind::MoveUp:
        case RowAction::Kind::MoveDown:
            move_row(action.index,
                     panel::move_target(players_order_view(), action.index,
                                        action.kind == RowAction::Kind::MoveUp ? -1 : 1),
                     sorted);
            break;
        case RowAction::Kind::Drop:
            if (action.index != action.target) move_row(action.index, action.target, sorted);
            break;
        case RowAction::Kind::Sort:
            g_sort_request = action.target;
            g_sort_request_descending = action.descending;
            break;
        case RowAction::Kind::PlayersOrder: g_sort_request = kColumns; break;
        case RowAction::Kind::Paste: {
            const char* clipboard = ImGui::GetClipboardText();
            open_import(clipboard ? std::string_view(clipboard) : std::string_view());
            break;
        }
        case RowAction::Kind::None: break;
    }
    if (undo) {
        panel::restore_server(config(), g_servers, std::move(*g_deleted), g_selected_server_index,
                              g_selected_config_server_index);
        g_deleted.reset();
        panel::defer_until_unlocked(wake_poller);
    }
    ImGui::End();
}
