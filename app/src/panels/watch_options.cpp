/*
 * Draws the watch options of a server, in a row's menu and over the information panel, and the bar
 * that shows watch news and the countdown to an automatic join. Ticking a notify option writes the
 * server's flags to memory and to the config; the join option is changed in memory only. Each call
 * of the bar first takes the waiting news, which can add banners or start the countdown, then
 * finishes a countdown that has run out, and draws what is left. The countdown and the banners are
 * shared by the whole namespace, and dropping them also discards news not yet taken.
 */
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carvell/app/deferred_work.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/app/watch_alerts.hpp"
#include "carvell/app/watch_ui.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/watch.hpp"

namespace watch_ui {

namespace {

constexpr const char* kOnlineLabel = "Notify me when it comes online";
constexpr const char* kSlotLabel = "Notify me when a slot is free";
constexpr const char* kJoinLabel = "Join when a slot frees";

std::vector<std::string> g_banners;
// At most one countdown runs at a time. It holds the server's id, not its index, so the server is
// looked up again when the time is up.
std::optional<Countdown> g_countdown;

bool server_is_full(const Server& server) {
    return watch::is_full(server.status == Status::Online, server.players, server.max_players);
}

// Takes the full set of flags, so callers start from a copy of server.watch and change one of
// them; a fresh WatchFlags would clear the other.
void store(Server& server, WatchFlags flags) {
    server.watch = flags;
    watch::store_flags(config(), server.ip, server.port, flags);
}

// Linear search by id; -1 means the server is not in the list, and both callers then drop the
// event or countdown.
int index_of(std::uint64_t id) {
    for (std::size_t i = 0; i < g_servers.size(); ++i)
        if (g_servers[i].id == id) return static_cast<int>(i);
    return -1;
}

// Does nothing when the calling thread has no current GLFW context.
void request_attention() {
    if (GLFWwindow* window = glfwGetCurrentContext()) glfwRequestWindowAttention(window);
}

// What the alerts' worker and the poller's events ask of the window.
void take_news(Clock::time_point now) {
    watch_alerts::ForWindow news = watch_alerts::take();
    if (news.attention) panel::defer_until_unlocked(request_attention);
    for (auto& banner : news.banners) g_banners.push_back(std::move(banner));
    constexpr std::size_t kMaxShown = 4;
    // New banners are appended, so the oldest go first: with 6 banners, the first 2 are erased and
    // 4 stay.
    if (g_banners.size() > kMaxShown) g_banners.erase(g_banners.begin(), g_banners.end() - kMaxShown);
    for (const watch::Event& event : news.joins) {
        const int index = index_of(event.id);
        if (index < 0) continue;
        Server& server = g_servers[static_cast<std::size_t>(index)];
        // Cancelled in the meantime, or already used.
        if (!server.join_on_slot) continue;
        start_countdown(server, now);
    }
}

// The countdown's end: PLAY for that server, as the player would press it.
void finish_countdown() {
    // Emptied before PLAY is pressed, so the same countdown cannot finish twice. The dereference
    // needs a countdown to be set, which bar() checks before calling.
    const Countdown done = *std::exchange(g_countdown, std::nullopt);
    const int index = index_of(done.id);
    if (index < 0) return;
    g_selected_server_index = index;
    panel::press_play();
}

void countdown_line(Clock::time_point now) {
    // Rounded up: with 4.2 s left it shows 5, and the redraw below is set for ends - 4 s, the
    // moment the number becomes 4. bar() has already handled a countdown that ran out, so this is
    // at least 1, and at 1 the redraw falls on the end itself.
    const auto left = std::chrono::ceil<std::chrono::seconds>(g_countdown->ends - now).count();
    const std::string text = "A slot is free on " + g_countdown->name + ": joining in " + std::to_string(left) + " s";
    ImGui::TextUnformatted(text.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Cancel##join_countdown")) g_countdown.reset();
    panel::note_item("watch/cancel");
    // One frame a second for the number, none in between.
    if (g_countdown) frames::redraw_at(g_countdown->ends - std::chrono::seconds(left - 1));
}

}  // namespace

std::optional<Countdown>& countdown() { return g_countdown; }

void start_countdown(Server& server, Clock::time_point now) {
    // Used up here, so a later join event for this server is skipped until the option is ticked
    // again.
    server.join_on_slot = false;
    g_countdown = Countdown{server.id, server.name, now + kJoinCountdown};
    frames::redraw_at(now + std::chrono::seconds(1));
}

void forget() {
    g_banners.clear();
    g_countdown.reset();
    // The result is dropped on purpose: news still waiting would otherwise bring banners back on
    // the next bar().
    watch_alerts::take();
}

void menu_items(Server& server) {
    WatchFlags flags = server.watch;
    if (ImGui::MenuItem(kOnlineLabel, nullptr, &flags.online)) store(server, flags);
    panel::note_item("row_menu/watch_online");
    if (ImGui::MenuItem(kSlotLabel, nullptr, &flags.slot)) store(server, flags);
    panel::note_item("row_menu/watch_slot");
    // Stays listed while ticked even if the server is no longer full, so that it can still be
    // unticked.
    if (server_is_full(server) || server.join_on_slot) {
        ImGui::MenuItem(kJoinLabel, nullptr, &server.join_on_slot);
        panel::note_item("row_menu/join_slot");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only while the launcher stays open; used once");
    }
}

void info_options() {
    if (g_selected_server_index < 0 || g_selected_server_index >= static_cast<int>(g_servers.size())) return;
    ImGuiWindow* info = ImGui::FindWindowByName(panel::kInfoWindow);
    if (!info) return;
    Server& server = g_servers[static_cast<std::size_t>(g_selected_server_index)];
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    // The pivot (0, 1) places this window's bottom-left corner at the panel's, inset by the
    // padding, so it grows upwards and to the right.
    ImGui::SetNextWindowPos(ImVec2(info->Pos.x + padding.x, info->Pos.y + info->Size.y - padding.y), ImGuiCond_Always,
                            ImVec2(0, 1));
    ImGui::Begin("##watch_options", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoNavFocus);
    WatchFlags flags = server.watch;
    if (ImGui::Checkbox(kOnlineLabel, &flags.online)) store(server, flags);
    panel::note_item("info/watch_online");
    ImGui::SameLine();
    if (ImGui::Checkbox(kSlotLabel, &flags.slot)) store(server, flags);
    panel::note_item("info/watch_slot");
    if (server_is_full(server) || server.join_on_slot) {
        ImGui::SameLine();
        ImGui::Checkbox(kJoinLabel, &server.join_on_slot);
        panel::note_item("info/join_slot");
    }
    ImGui::End();
}

void bar() {
    // One time for the whole call: the end test and the seconds shown cannot disagree.
    const Clock::time_point now = Clock::now();
    take_news(now);
    if (g_countdown && now >= g_countdown->ends) finish_countdown();
    // Comes after the news is taken, so news is collected even while the bar is hidden.
    if (!g_countdown && g_banners.empty()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, panel::px(30)), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::Begin("Watched servers###watch_bar", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    if (g_countdown) countdown_line(now);
    for (std::size_t i = 0; i < g_banners.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::TextUnformatted(g_banners[i].c_str());
        ImGui::SameLine();
        const bool dismissed = ImGui::SmallButton("Dismiss");
        panel::note_item("watch/dismiss", static_cast<int>(i));
        ImGui::PopID();
        if (dismissed) {
            g_banners.erase(g_banners.begin() + static_cast<std::ptrdiff_t>(i));
            // The erase shifts the later banners down by one index, so the loop stops; they are
            // drawn again on the next frame.
            break;
        }
    }
    ImGui::End();
}

}  // namespace watch_ui
