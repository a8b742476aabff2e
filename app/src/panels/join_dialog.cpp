// The dialog of a join link: the server it names and what the player may do with it.
// Nothing is added or started but by the player's click, Enter or gamepad A.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "carvell/app/deferred_work.hpp"
#include "carvell/app/display_text.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/link_handover.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/poller.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/steam_launcher.hpp"

namespace {

constexpr const char* kTitle = "Join a server###join_link";

std::optional<panel::JoinOffer> g_offer;
bool g_open_requested = false;

// A link handed over since the last frame replaces the dialog shown.
void take_new_link() {
    auto text = link_handover::take();
    if (!text) return;
    g_offer = panel::join_offer(*text);
    g_open_requested = true;
    panel::close_add_server_dialog();
    if (!g_offer->link) {
        logger::warn("Refused a join link: {}", g_offer->refusal);
        return;
    }
    panel::take_glyphs_of(g_offer->link->name);
    const int listed = panel::listed_index(*g_offer->link, g_servers);
    logger::debug("Join link for {}:{} shown ({})", g_offer->link->host, g_offer->link->port,
                  listed >= 0 ? "listed" : "not listed");
    // A listed server is selected at once: choosing is not adding or starting.
    if (listed >= 0) g_selected_server_index = listed;
}

// A button of the dialog's row; the default one takes the navigation as the dialog opens.
bool dialog_button(const char* label, const char* key, bool focus, bool enabled = true) {
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, ImVec2(panel::px(140), 0));
    panel::note_item(key);
    if (focus) panel::focus_last_item();
    if (!enabled) ImGui::EndDisabled();
    ImGui::SameLine();
    return pressed;
}

// Enter picks the default button unless the navigation stands on another item of the
// dialog (Dear ImGui presses that one).
bool enter_for_default(bool appearing) {
    if (appearing || !panel::enter_pressed()) return false;
    const ImGuiContext& g = *GImGui;
    return !(g.NavWindow == ImGui::GetCurrentWindow() && g.NavId != 0 && !g.NavDisableHighlight);
}

void refused_body(bool appearing) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.62f, 0.45f, 1.0f));
    ImGui::TextWrapped("%s", g_offer->refusal.c_str());
    ImGui::PopStyleColor();
    panel::note_item("join/refusal");
    ImGui::Spacing();
    const bool close = dialog_button("Close", "join/close", appearing);
    if (close || enter_for_default(appearing) || (!appearing && panel::cancel_pressed())) {
        g_offer.reset();
        ImGui::CloseCurrentPopup();
    }
}

void offer_body(bool appearing) {
    const join_link::Link& link = *g_offer->link;
    const int listed = panel::listed_index(link, g_servers);
    // A listed server goes by the name the player gave it.
    const std::string& name =
        listed >= 0 ? g_servers[static_cast<std::size_t>(listed)].name : panel::join_name(link);
    ImGui::TextUnformatted(display::line(panel::single_line(name)).c_str());
    panel::note_item("join/name");
    ImGui::TextDisabled("%s", ("Address: " + link.host + ":" + link.port).c_str());
    panel::note_item("join/address");
    ImGui::Spacing();
    const bool can_play = panel::main_button(g_starting_game, launcher().isRunning()) == panel::MainButton::Play;
    if (listed >= 0) {
        ImGui::TextWrapped("%s", "This server is in your list; it is selected.");
    } else {
        ImGui::TextWrapped("%s", "This server is not in your list.");
    }
    panel::note_item("join/state");
    if (!can_play) ImGui::TextDisabled("%s", "A game is starting or running: PLAY waits for it.");
    ImGui::Spacing();
    bool add = false, play = false, close = false;
    if (listed >= 0) {
        play = dialog_button("Play", "join/play", appearing && can_play, can_play);
        close = dialog_button("Close", "join/close", appearing && !can_play);
        if (can_play && enter_for_default(appearing)) play = true;
    } else {
        add = dialog_button("Add", "join/add", appearing);
        if (dialog_button("Add and play", "join/add_play", false, can_play)) add = play = true;
        close = dialog_button("Cancel", "join/cancel", false);
        if (enter_for_default(appearing)) add = true;
    }
    if (!appearing && panel::cancel_pressed()) close = true;
    if (!add && !play && !close) return;
    if (add) {
        panel::add_joined_server(config(), g_servers, link, g_selected_server_index);
        panel::defer_until_unlocked(wake_poller);  // listed at once
        logger::debug("Added {}:{} from a join link", link.host, link.port);
    } else if (play) {
        g_selected_server_index = listed;
    }
    if (play) panel::press_play();
    g_offer.reset();
    ImGui::CloseCurrentPopup();
}

}  // namespace

void join_dialog() {
    take_new_link();
    if (!g_offer) return;
    if (g_open_requested) ImGui::OpenPopup(kTitle);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(panel::px(480), 0));
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize)) {
        // Closed from elsewhere: the offer goes with it.
        if (!g_open_requested) g_offer.reset();
        g_open_requested = false;
        return;
    }
    const bool appearing = g_open_requested || ImGui::IsWindowAppearing();
    g_open_requested = false;
    if (g_offer->link)
        offer_body(appearing);
    else
        refused_body(appearing);
    ImGui::EndPopup();
}
