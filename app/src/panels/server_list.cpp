#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "carvell/app/deferred_work.hpp"
#include "carvell/app/display_text.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/poller.hpp"
#include "carvell/core/state.hpp"

namespace {

ImU32 status_colour(Status status) {
    switch (status) {
        case Status::Online: return IM_COL32(0, 255, 0, 255);
        case Status::Offline: return IM_COL32(255, 0, 0, 255);
        default: return IM_COL32(255, 255, 0, 255);
    }
}

// The columns after the name fit the widest text they showed, up to a bound that leaves
// the name its room; the name column stretches over the rest.
constexpr int kColumns = 6;
constexpr int kFirstFittedColumn = 2;
const char* const kHeaders[kColumns] = {"Status", "Server name", "IP Address", "Port", "Players", "Version"};

struct ColumnFit {
    std::array<float, kColumns> widest{};   // measured while drawing this frame
    std::array<float, kColumns> fitted{};   // what the columns were last set to
    float bound = 0;
};
ColumnFit g_fit;

float fitted_column_bound(float table_width) { return std::min(ImGui::GetFontSize() * 12, table_width * 0.15f); }

// Sets the fitted columns to last frame's widest texts when those changed, so a column
// the player resized keeps its width until what it shows changes.
void fit_columns(ImGuiTable* table) {
    // A table made anew (or reset) starts from its set-up widths: fit it again.
    if (table->IsInitializing) g_fit.fitted = {};
    for (int c = kFirstFittedColumn; c < kColumns; ++c) {
        if (g_fit.widest[c] > 0 && g_fit.widest[c] != g_fit.fitted[c]) {
            table->Columns[c].WidthRequest = g_fit.widest[c];
            g_fit.fitted[c] = g_fit.widest[c];
        }
        g_fit.widest[c] = ImGui::CalcTextSize(kHeaders[c]).x;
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

// One record's row. Returns true when "Delete" was chosen in its context menu. With focus,
// navigation starts on it.
bool server_row(int i, bool focus) {
    const Server& server = g_servers[static_cast<std::size_t>(i)];
    ImGui::PushID(i);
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
    bool remove = false;
    if (ImGui::BeginPopupContextItem("add_server_context")) {
        // The link names the address, port and name, never the login.
        const auto invite = panel::invite_link(server);
        if (ImGui::MenuItem("Copy invite link", nullptr, false, invite.has_value())) ImGui::SetClipboardText(invite->c_str());
        panel::note_item("row_menu/copy_link");
        if (!invite && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("A link can only name an IPv4 address or a host name, and a port from 1 to 65535");
        if (ImGui::MenuItem("Delete")) remove = true;
        panel::note_item("row_menu/delete");
        ImGui::EndPopup();
    }
    ImGui::SameLine(0, 0);
    CellText(panel::single_line(server.name));
    panel::note_item("name", i);
    fitted_cell(2, panel::server_field(server.ip));
    fitted_cell(3, panel::server_field(server.port));
    fitted_cell(4, panel::players_text(server));
    fitted_cell(5, panel::server_field(server.version));
    ImGui::PopID();
    return remove;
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

void add_server_dialog(bool& render_modal, std::string& name, std::string& ip, std::string& port) {
    if (render_modal) ImGui::OpenPopup("Add New Server");
    if (!ImGui::BeginPopupModal("Add New Server", &render_modal, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The Enter that opened the dialog is not one that adds.
    const bool appearing = ImGui::IsWindowAppearing();
    // Typing goes to Name at once, whether a click, Enter or the gamepad opened the dialog.
    if (appearing) ImGui::SetKeyboardFocusHere();
    // The hints show what an empty field becomes.
    ImGui::InputTextWithHint("Name", kDefaultServerName, &name);
    panel::note_item("add/name");
    ImGui::InputText("IP Address", &ip);
    panel::note_item("add/ip");
    ImGui::InputTextWithHint("Port", kDefaultServerPort, &port, ImGuiInputTextFlags_CallbackCharFilter,
                             port_character_filter);
    panel::note_item("add/port");
    const panel::AddDialogCheck check = panel::check_add_dialog(ip, port, g_servers);
    // Why Continue is disabled. The line is kept while empty, so the dialog keeps its size.
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.62f, 0.45f, 1.0f));
    ImGui::TextUnformatted(panel::add_dialog_reason_text(check.reason));
    ImGui::PopStyleColor();
    panel::note_item("add/reason");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    if (check.disable_continue) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button("Continue", ImVec2(-FLT_MIN, 0));
    panel::note_item("add/continue");
    if (check.disable_continue) ImGui::EndDisabled();
    // Enter adds as Continue does, and only when Continue could be pressed; Escape (or B) closes.
    if (pressed || (!appearing && !check.disable_continue && panel::enter_pressed())) {
        panel::add_server(config(), g_servers, name, ip, check.effective_port);
        // Listed at once, not when the poller next wakes by itself.
        panel::defer_until_unlocked(wake_poller);
        ImGui::CloseCurrentPopup();
        render_modal = false;
    } else if (!appearing && panel::cancel_pressed()) {
        ImGui::CloseCurrentPopup();
        render_modal = false;
    }
    ImGui::EndPopup();
}

// The add dialog is open (it is opened again each frame while this holds).
bool g_add_dialog_open = false;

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

void panel::forget_deleted_server() { g_deleted.reset(); }

void panel::close_add_server_dialog() { g_add_dialog_open = false; }

void server_list() {
    bool& render_modal = g_add_dialog_open;
    static std::string name, ip, port;

    place_view_window();
    ImGui::Begin(panel::kServerListWindow, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    // Navigation starts in the table, on the selected row when there is one, and comes back
    // there when the keys ask for the list.
    const bool focus_rows = ImGui::IsWindowAppearing() || panel::take_focus_request(panel::FocusTarget::View);
    const int selected = g_selected_server_index;
    const bool has_selection = selected >= 0 && selected < static_cast<int>(g_servers.size());

    if (g_deleted && !panel::undo_offered(*g_deleted, std::chrono::steady_clock::now())) g_deleted.reset();
    if (g_deleted) frames::redraw_at(g_deleted->deleted_at + panel::kUndoDeleteTime);  // the offer goes away
    // The undo line's room comes off the table's height.
    const float undo_height = g_deleted ? ImGui::GetFrameHeightWithSpacing() : 0.0f;

    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_Hideable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                  ImGuiTableFlags_ScrollY;
    int delete_index = -1;
    if (ImGui::BeginTable("##server_list", kColumns, flags,
                          ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - undo_height, 1.0f)))) {
        ImGui::TableSetupScrollFreeze(1, 1);
        // The status column draws no header but is named in the header's context menu.
        ImGui::TableSetupColumn(kHeaders[0],
                                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoReorder |
                                    ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_NoHeaderLabel,
                                panel::px(20));
        // The row's selectable lives in this column: hiding it would make rows unreachable.
        ImGui::TableSetupColumn(kHeaders[1], ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoHide);
        // A width given here keeps Dear ImGui's own fitting out: it would measure the cut texts.
        for (int c = kFirstFittedColumn; c < kColumns; ++c)
            ImGui::TableSetupColumn(kHeaders[c], ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize(kHeaders[c]).x);
        g_fit.bound = fitted_column_bound(ImGui::GetContentRegionAvail().x);
        fit_columns(ImGui::GetCurrentTable());
        ImGui::TableHeadersRow();
        // Without a selection navigation starts on the header, so that Down selects the first row.
        if (focus_rows) panel::focus_last_item();

        // Only the visible rows are drawn, so thousands of records cost about what a screenful does.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(g_servers.size()));
        if (focus_rows && has_selection) clipper.ForceDisplayRangeByIndices(selected, selected + 1);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                if (server_row(i, focus_rows && i == selected)) delete_index = i;

        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
        const ImVec2 add_row_pos = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##add_server", false, ImGuiSelectableFlags_SpanAllColumns)) render_modal = true;
        panel::note_item("add_row");
        add_row_label(add_row_pos);
        ImGui::PopStyleVar();
        add_server_dialog(render_modal, name, ip, port);
        ImGui::EndTable();
    }
    // The Delete key deletes the selected server as the context menu does, unless a field
    // or a popup has the keys.
    if (delete_index == -1 && g_selected_server_index >= 0 &&
        g_selected_server_index < static_cast<int>(g_servers.size()) && !panel::typing() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
        ImGui::IsKeyPressed(ImGuiKey_Delete, false))
        delete_index = g_selected_server_index;
    bool undo = g_deleted && undo_line();
    // Ctrl+Z undoes the delete while the list has the keys, as Undo does.
    const ImGuiIO& io = ImGui::GetIO();
    if (g_deleted && io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !panel::typing() &&
        ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && ImGui::IsKeyPressed(ImGuiKey_Z, false))
        undo = true;
    // Deleting after the table keeps the erased record from being read again this frame.
    // Only the latest delete can be undone: a new one replaces what was kept.
    if (delete_index != -1) {
        if (auto deleted = panel::delete_server(config(), g_servers, delete_index, g_selected_server_index,
                                                g_selected_config_server_index))
            g_deleted = std::move(deleted);
    } else if (undo) {
        panel::restore_server(config(), g_servers, std::move(*g_deleted), g_selected_server_index,
                              g_selected_config_server_index);
        g_deleted.reset();
        panel::defer_until_unlocked(wake_poller);
    }
    ImGui::End();
}
