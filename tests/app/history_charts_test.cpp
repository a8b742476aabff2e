// A server's history in the window: the information panel's charts and texts, and the list's
// spark, from a series published as the recorder would. The server was up, went away (the
// launcher was not running), was offline for a while and came back; the charts leave the
// time away empty and shade the offline span. Screenshots go to ui-screenshots/.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <imgui_internal.h>

#include "carvell/app/history_charts.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/core/history.hpp"
#include "ui_harness.hpp"

namespace {

using history::kBucketMs;
using history::kHourMs;

constexpr std::int64_t kMinuteMs = 60 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Minutes (hour) or days (14 days) into the range: up, then away, then offline, then up.
constexpr double kAwayFrom = 0.33, kOfflineFrom = 0.53, kBackFrom = 0.67;

enum class Phase { Up, Away, Offline };
Phase phase_at(double share_of_range) {
    if (share_of_range < kAwayFrom) return Phase::Up;
    if (share_of_range < kOfflineFrom) return Phase::Away;
    if (share_of_range < kBackFrom) return Phase::Offline;
    return Phase::Up;
}

std::shared_ptr<history::Series> simulated_series(std::int64_t now_ms) {
    auto series = std::make_shared<history::Series>();
    series->made_at_ms = now_ms;
    const std::int64_t hour_start = now_ms - kHourMs;
    for (int i = 0; i * history::kListingMs < kHourMs; ++i) {
        const std::int64_t at = hour_start + i * history::kListingMs + 2000;
        const Phase phase = phase_at(static_cast<double>(at - hour_start) / kHourMs);
        if (phase == Phase::Away) continue;
        history::Sample sample;
        sample.at_ms = at;
        sample.online = phase == Phase::Up;
        sample.limit = 32;
        sample.players = sample.online ? 8 + (i / 25) % 9 : 0;
        sample.rtt_ms = sample.online ? 45 + static_cast<int>(12 * std::sin(i / 15.0)) : -1;
        series->hour.push_back(sample);
    }
    const std::int64_t days_start = now_ms - history::kDaysMs;
    for (std::int64_t start = days_start; start < now_ms; start += kBucketMs) {
        const Phase phase = phase_at(static_cast<double>(start - days_start) / history::kDaysMs);
        if (phase == Phase::Away) continue;
        history::Bucket bucket;
        bucket.start_ms = start;
        bucket.samples = 75;
        bucket.online_share = phase == Phase::Up ? 1.0f : 0.0f;
        bucket.limit = 32;
        // Evenings are busy: the most players around 20:00 UTC.
        const double hour = static_cast<double>(((start % kDayMs) + kDayMs) % kDayMs) / kHourMs;
        bucket.max_players = phase == Phase::Up ? 2 + static_cast<int>(28 * std::exp(-(hour - 20) * (hour - 20) / 6)) : 0;
        const int ping = 50 + static_cast<int>(10 * std::sin(static_cast<double>(start / kBucketMs) / 30));
        if (phase == Phase::Up) bucket.min_ping = ping - 5, bucket.mean_ping = ping, bucket.max_ping = ping + 20;
        series->days.push_back(bucket);
    }
    return series;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int g_requests = 0;

class HistoryCharts : public ui_harness::UiTest {
protected:
    void SetUp() override {
        ui_harness::UiTest::SetUp();
        if (IsSkipped()) return;
        g_requests = 0;
        history::set_request_handler([](std::uint64_t) { ++g_requests; });
        charts::show_range(history::Range::Hour);
        std::lock_guard lock(g_servers_mutex);
        Server& server = add_record("Up, away and back", "127.0.0.1", "17017");
        server.status = Status::Online;
        server.netver = "1.0";
        server.version = "1.2";
        server.players = "12";
        server.max_players = "32";
        add_record("Never seen", "127.0.0.2", "17017").netver = "1.0";
        g_servers[1].status = Status::Online;
        history::publish(g_servers[0].id, simulated_series(now_ms()));
    }
    void TearDown() override {
        history::set_request_handler(nullptr);
        for (const Server& server : g_servers) history::forget_published(server.id);
        g_render_main = false;
    }
    static void show_info(int index) {
        g_selected_server_index = index;
        g_render_main = true;
        g_render_settings = g_render_server_list = false;
        frames(3);
    }
    static void shot(const std::string& name) {
        const std::string path = ui_harness::screenshot(name);
        if (!path.empty()) std::printf("screenshot: %s\n", path.c_str());
    }
    // Triangles of a colour (any alpha: a line's soft edge is its colour made clear) drawn
    // in a chart that reach across the vertical at a fraction of its width: a line or a
    // shaded span there covers it, a gap does not.
    static int triangles_across(const char* chart, ImU32 colour, double fraction) {
        const panel::ItemRect rect = panel::g_item_rects.at(chart);
        const float x = rect.min.x + (rect.max.x - rect.min.x) * static_cast<float>(fraction);
        const ImU32 rgb = colour & ~IM_COL32_A_MASK;
        int count = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (int k = 0; k + 2 < list->IdxBuffer.Size; k += 3) {
                const ImDrawVert* v[3];
                bool ours = true;
                for (int j = 0; j < 3; ++j) {
                    v[j] = &list->VtxBuffer[list->IdxBuffer[k + j]];
                    ours = ours && (v[j]->col & ~IM_COL32_A_MASK) == rgb && v[j]->pos.y >= rect.min.y &&
                           v[j]->pos.y <= rect.max.y;
                }
                if (!ours) continue;
                const float lo = std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
                const float hi = std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
                if (lo <= x && x <= hi) ++count;
            }
        }
        return count;
    }
    static std::string info_words() { return ui_harness::without_spaces(ui_harness::drawn_text("Server information")); }
};

TEST_F(HistoryCharts, TheGapStaysEmptyAndTheOfflineSpanIsShadedInBothRanges) {
    show_info(0);
    const struct {
        history::Range range;
        const char* shot;
        const char* uptime;
    } cases[] = {
        {history::Range::Hour, "history_last_hour", "ofthelasthour"},
        {history::Range::Days, "history_14_days", "ofthelast14days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        charts::show_range(c.range);
        frames(2);
        const charts::PanelDrawn& drawn = charts::last_panel_drawn();
        EXPECT_FALSE(drawn.no_history);
        // Up | away | offline, up: one line before the gap and one after it; the ping's line
        // also ends while no round trip was measured.
        EXPECT_EQ(drawn.players.lines, 2);
        EXPECT_EQ(drawn.ping.lines, 2);
        EXPECT_EQ(drawn.players.offline_spans, 1);
        EXPECT_EQ(drawn.ping.offline_spans, 1);
        // Across the middle of the time away nothing is drawn, no line and no shading; the
        // spans around it hold the lines, and the offline span its shading.
        const double away_mid = (kAwayFrom + kOfflineFrom) / 2, offline_mid = (kOfflineFrom + kBackFrom) / 2;
        for (ImU32 colour : {charts::kPlayersColour, charts::kOfflineColour})
            EXPECT_EQ(triangles_across("info/players_chart", colour, away_mid), 0);
        EXPECT_EQ(triangles_across("info/ping_chart", charts::kPingColour, away_mid), 0);
        EXPECT_GT(triangles_across("info/players_chart", charts::kPlayersColour, 0.15), 0);
        EXPECT_GT(triangles_across("info/players_chart", charts::kPlayersColour, 0.85), 0);
        EXPECT_GT(triangles_across("info/players_chart", charts::kOfflineColour, offline_mid), 0);
        EXPECT_GT(triangles_across("info/players_chart", charts::kPlayersColour, offline_mid), 0)
            << "offline draws as no players";
        EXPECT_EQ(triangles_across("info/ping_chart", charts::kPingColour, offline_mid), 0) << "and as no ping";
        const std::string words = info_words();
        EXPECT_NE(words.find(c.uptime), std::string::npos) << words;
        EXPECT_NE(words.find("Medianping"), std::string::npos) << words;
        EXPECT_NE(words.find("Busiesthour"), std::string::npos) << words;
        EXPECT_NE(words.find("Players,limit32"), std::string::npos) << words;
        shot(c.shot);
    }
}

TEST_F(HistoryCharts, NoHistoryIsSaidInWords) {
    show_info(1);
    EXPECT_TRUE(charts::last_panel_drawn().no_history);
    EXPECT_NE(info_words().find("Nohistoryyet"), std::string::npos) << info_words();
    shot("history_none");
}

// The recorder is asked once per server shown and once per switch of range, not each frame;
// the switch takes a click although the panel around it takes none.
TEST_F(HistoryCharts, AskedOncePerSelectionAndRange) {
    show_info(0);
    frames(10);
    EXPECT_EQ(g_requests, 1);
    click("info/range/days");
    EXPECT_EQ(charts::shown_range(), history::Range::Days);
    frames(10);
    EXPECT_EQ(g_requests, 2);
    show_info(1);
    frames(10);
    EXPECT_EQ(g_requests, 3);
}

// A spark for each visible row that has a history; the header's menu hides the column.
TEST_F(HistoryCharts, TheListsSparkAndItsColumn) {
    show_server_list();
    frames(2);
    EXPECT_EQ(charts::last_sparks_drawn().sparks, 1);
    EXPECT_EQ(charts::last_sparks_drawn().lines, 2);
    shot("history_list_spark");
    ImGuiWindow* window = ImGui::FindWindowByName(panel::kServerListWindow);
    ASSERT_NE(window, nullptr);
    ImGuiTable* table = ImGui::TableFindByID(window->GetID("##server_list"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->ColumnsCount, 9);
    ImGuiTableColumn& spark = table->Columns[8];
    EXPECT_STREQ(ImGui::TableGetColumnName(table, 8), "Last hour");
    EXPECT_TRUE(table->Flags & ImGuiTableFlags_Hideable);
    EXPECT_FALSE(spark.Flags & ImGuiTableColumnFlags_NoHide);
    spark.IsUserEnabledNextFrame = false;  // what the header's menu does
    frames(2);
    EXPECT_EQ(charts::last_sparks_drawn().sparks, 0);
    table->Columns[8].IsUserEnabledNextFrame = true;
    frames(2);
    EXPECT_EQ(charts::last_sparks_drawn().sparks, 1);
}

}  // namespace
