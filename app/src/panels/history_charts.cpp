/*
 * Draws a server's recorded history as small charts: a section with players and ping over the
 * chosen range, and a one-line spark for a list row. Both take the series from history::latest,
 * let history::plot turn it into fractions of the chart's width and height, and leave the drawing
 * to draw_plot. Only the section asks the recorder for data, and that request runs after the
 * frame. The chosen range and the counts of what was drawn live in globals, so the switch, charts,
 * axis and texts of a section agree on one range.
 */
#include "carvell/app/history_charts.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "carvell/app/deferred_work.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/core/server_list.hpp"

namespace charts {
namespace {

history::Range g_range = history::Range::Hour;
PanelDrawn g_panel_drawn;
SparksDrawn g_sparks_drawn;

// What the panel last asked the recorder for: a new server or range asks again, once.
struct Asked {
    // False until the first request. Without it, record 0 with the last hour would equal the
    // defaults below and not be asked for.
    bool any = false;
    std::uint64_t record_id = 0;
    history::Range range = history::Range::Hour;
};
Asked g_asked;

// The recorder's handler may take its own locks: it runs after the frame, with the
// records' lock released.
void ask_once(std::uint64_t record_id, history::Range range) {
    // The section calls this whenever it is drawn, so an unchanged pair ends here. Only the last
    // pair is kept: going from server 1 to 2 and back to 1 asks three times.
    if (g_asked.any && g_asked.record_id == record_id && g_asked.range == range) return;
    g_asked = {true, record_id, range};
    panel::defer_until_unlocked([record_id] { history::request(record_id); });
}

struct ChartStyle {
    ImU32 line;
    float thickness;  // screen units
    bool frame;
};

// The plot into [min, max]: offline spans shaded full height, the limit as a faint line,
// each line of the plot as one polyline (a lone point as a dot), and nothing in a gap.
Drawn draw_plot(ImDrawList* list, ImVec2 min, ImVec2 max, const history::Plot& plot, const ChartStyle& style) {
    Drawn drawn;
    if (style.frame) list->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), panel::px(2));
    const float inset = panel::px(2);
    const ImVec2 lo(min.x + inset, min.y + inset), hi(max.x - inset, max.y - inset);
    // The floor of 1 keeps both sizes positive in a chart smaller than its insets.
    const float width = std::max(hi.x - lo.x, 1.0f), height = std::max(hi.y - lo.y, 1.0f);
    // Screen y grows downwards, so y is taken off the bottom: with lo.y 102 and hi.y 162, a point
    // at y 0.25 lands at 162 - 15 = 147.
    const auto at = [&](float x, float y) { return ImVec2(lo.x + x * width, hi.y - y * height); };
    for (const history::Span& span : plot.offline) {
        const float x0 = lo.x + span.x0 * width;
        // At least one unit wide, so that a short outage stays visible in a long range.
        list->AddRectFilled(ImVec2(x0, min.y), ImVec2(std::max(lo.x + span.x1 * width, x0 + 1), max.y), kOfflineColour);
        ++drawn.offline_spans;
    }
    // A negative limit_y means there is no limit to draw; 0 still draws a line along the bottom.
    if (plot.limit_y >= 0) list->AddLine(at(0, plot.limit_y), at(1, plot.limit_y), kLimitColour, panel::px(1));
    // Kept between calls to reuse its memory: resize(0) empties it without freeing, and
    // AddPolyline has made its vertices before the next line overwrites the points.
    static ImVector<ImVec2> points;
    const float thickness = panel::px(style.thickness);
    for (const auto& line : plot.lines) {
        ++drawn.lines;
        // A polyline needs two points, so a single sample between two gaps would otherwise vanish.
        if (line.size() == 1) {
            list->AddCircleFilled(at(line[0].x, line[0].y), thickness, style.line);
            continue;
        }
        points.resize(0);
        for (const history::PlotPoint& point : line) points.push_back(at(point.x, point.y));
        list->AddPolyline(points.Data, points.Size, style.line, ImDrawFlags_None, thickness);
    }
    return drawn;
}

// A chart as one item of the given height across the content region.
Drawn chart(const char* item, const history::Plot& plot, ImU32 colour, float height) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(ImGui::GetContentRegionAvail().x, height);
    ImGui::Dummy(size);
    panel::note_item(item);
    return draw_plot(ImGui::GetWindowDrawList(), min, ImVec2(min.x + size.x, min.y + size.y), plot,
                     {colour, 1.5f, true});
}

// limit_y is a share of the plot's top value: 0.8 with a y_max of 40 gives 32. Rounding keeps a
// product such as 31.9999 from showing as 31.
std::string players_title(const history::Plot& plot) {
    if (plot.limit_y <= 0) return "Players";
    const int limit = static_cast<int>(std::lround(plot.limit_y * plot.y_max));
    return "Players, limit " + std::to_string(limit);
}

// The number is the top of the plot's scale, which is left out when there is no line to read
// against it.
std::string ping_title(const history::Plot& plot) {
    if (plot.lines.empty()) return "Ping";
    return "Ping, up to " + std::to_string(static_cast<int>(std::lround(plot.y_max))) + " ms";
}

void range_switch() {
    if (ImGui::RadioButton("Last hour", g_range == history::Range::Hour)) g_range = history::Range::Hour;
    panel::note_item("info/range/hour");
    ImGui::SameLine();
    if (ImGui::RadioButton("14 days", g_range == history::Range::Days)) g_range = history::Range::Days;
    panel::note_item("info/range/days");
}

// "1 hour ago" under the left end of the last chart, "now" under its right end.
void time_axis() {
    ImGui::BeginDisabled();
    ImGui::TextUnformatted(g_range == history::Range::Hour ? "1 hour ago" : "14 days ago");
    const float now_width = ImGui::CalcTextSize("now").x;
    // The offset is held at 0 or more; at 0, SameLine simply continues after the first text.
    ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - now_width, 0.0f));
    ImGui::TextUnformatted("now");
    ImGui::EndDisabled();
}

// The share must have been worked out for the current g_range, as both go into the same text.
void summary_texts(const history::Series& series, float share) {
    ImGui::TextUnformatted(history::uptime_text(share, g_range).c_str());
    panel::note_item("info/uptime");
    if (const auto ping = history::median_ping(series, g_range))
        ImGui::TextUnformatted(history::median_ping_text(*ping).c_str());
    else
        ImGui::TextDisabled("No ping measured");
    panel::note_item("info/median_ping");
    const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(panel::last_played_clock().utc_offset);
    // Taken from the days' data whichever range is chosen. The offset goes in as milliseconds, so
    // a clock two hours ahead of UTC passes 7200000.
    if (const auto hour = history::busiest_hour(series.days, offset.count())) {
        ImGui::TextUnformatted(history::busiest_hour_text(*hour).c_str());
        panel::note_item("info/busiest");
    }
}

}  // namespace

history::Range shown_range() { return g_range; }
void show_range(history::Range range) { g_range = range; }
const PanelDrawn& last_panel_drawn() { return g_panel_drawn; }
const SparksDrawn& last_sparks_drawn() { return g_sparks_drawn; }
// row_spark only adds to these counts, so without this call before the rows they would run on from
// frame to frame.
void begin_sparks() { g_sparks_drawn = {}; }

void history_section(std::uint64_t record_id, ImVec2 pos, ImVec2 size) {
    ImGui::SetCursorPos(pos);
    // A child of its own takes the switch's clicks: the panel around it takes none.
    ImGui::BeginChild("##history", size, ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    range_switch();
    // Asked after the switch, so a range clicked in this frame is requested at once.
    ask_once(record_id, g_range);
    // Cleared before the lookup, so a section without history does not keep the last server's
    // counts.
    g_panel_drawn = {};
    // Holding the shared_ptr keeps this series alive until the section is drawn, even if a newer
    // one takes its place.
    const std::shared_ptr<const history::Series> series = history::latest(record_id);
    const std::optional<float> share = series ? history::uptime_share(*series, g_range) : std::nullopt;
    // A missing series and one without an uptime share for this range get the same text. EndChild
    // is due on this path too, as BeginChild has run.
    if (!series || !share) {
        g_panel_drawn.no_history = true;
        ImGui::BeginDisabled();
        ImGui::TextWrapped("%s", history::kNoHistoryText);
        panel::note_item("info/no_history");
        ImGui::EndDisabled();
        ImGui::EndChild();
        return;
    }
    const float chart_height = panel::px(64);
    const history::Plot players = history::plot(*series, g_range, history::Measure::Players);
    ImGui::TextUnformatted(players_title(players).c_str());
    g_panel_drawn.players = chart("info/players_chart", players, kPlayersColour, chart_height);
    const history::Plot ping = history::plot(*series, g_range, history::Measure::Ping);
    ImGui::TextUnformatted(ping_title(ping).c_str());
    g_panel_drawn.ping = chart("info/ping_chart", ping, kPingColour, chart_height);
    time_axis();
    summary_texts(*series, *share);
    ImGui::EndChild();
}

void row_spark(std::uint64_t record_id) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(ImGui::GetContentRegionAvail().x, ImGui::GetTextLineHeight());
    // Reserved before the early return, so a row without a series keeps the same height as the
    // others.
    ImGui::Dummy(size);
    const std::shared_ptr<const history::Series> series = history::latest(record_id);
    if (!series || size.x < 2) return;
    // A spark shows the last hour whatever g_range says.
    const history::Plot plot = history::plot(*series, history::Range::Hour, history::Measure::Players);
    const Drawn drawn = draw_plot(ImGui::GetWindowDrawList(), min, ImVec2(min.x + size.x, min.y + size.y), plot,
                                  {kPlayersColour, 1.0f, false});
    ++g_sparks_drawn.sparks;
    g_sparks_drawn.lines += drawn.lines;
}

}  // namespace charts
