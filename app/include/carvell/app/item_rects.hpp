#pragma once
// Where the panels drew their key widgets in the last frame, for tests that click
// them without a real mouse. Recording is off unless a test turns it on.
#include <map>
#include <string>

#include <imgui.h>

namespace panel {

struct ItemRect {
    ImVec2 min, max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

extern bool g_record_item_rects;
extern std::map<std::string, ItemRect> g_item_rects;

// Records the last item's rectangle under key, or key/index (only while recording is on,
// so drawing pays nothing for it otherwise).
inline void note_item(const char* key, int index = -1) {
    if (!g_record_item_rects) return;
    std::string name = index < 0 ? key : std::string(key) + "/" + std::to_string(index);
    g_item_rects[name] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

}  // namespace panel
