#pragma once
// A server's history drawn: the information panel's two charts (players against the
// limit, and ping) over the last hour or 14 days with their texts, and the list's spark.
// Lines are drawn segment by segment into the draw list, so a gap (the launcher was not
// running) stays empty while an offline span is shaded. Drawing asks for no frames: a new
// series arrives with the recorder's wake.
#include <cstdint>

#include <imgui.h>

#include "carvell/core/history_stats.hpp"

namespace charts {

inline constexpr ImU32 kPlayersColour = IM_COL32(96, 200, 120, 255);
inline constexpr ImU32 kPingColour = IM_COL32(110, 165, 255, 255);
inline constexpr ImU32 kOfflineColour = IM_COL32(220, 60, 60, 110);  // shaded over the chart
inline constexpr ImU32 kLimitColour = IM_COL32(255, 255, 255, 70);

// The information panel's history in the rectangle from `pos` (window coordinates), `size`
// big: the range switch, both charts and the texts below them. The first frame for a
// server, and each switch of range, asks the recorder for a fresh copy.
void history_section(std::uint64_t record_id, ImVec2 pos, ImVec2 size);

// The last hour's players of a row, into the current table cell.
void row_spark(std::uint64_t record_id);

// The range the panel shows; the tests set it too.
history::Range shown_range();
void show_range(history::Range range);

// What the last drawn charts put on screen: lines (each broken at a gap) and offline spans.
struct Drawn {
    int lines = 0;
    int offline_spans = 0;
};
struct PanelDrawn {
    bool no_history = false;
    Drawn players, ping;
};
const PanelDrawn& last_panel_drawn();
// Sparks drawn in the last frame of the list, and the lines they held.
struct SparksDrawn {
    int sparks = 0;
    int lines = 0;
};
const SparksDrawn& last_sparks_drawn();
// The list starts counting its frame's sparks afresh.
void begin_sparks();

}  // namespace charts
