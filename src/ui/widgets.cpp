#include <imgui.h>
#include <imgui_internal.h>

#include "ui/item_rects.hpp"
#include "ui/ui.hpp"

void TextWrappedCentered(const char* text, float wrap_width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems || text == nullptr || *text == '\0') return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    // Network text: "##" is drawn like any other characters, never taken as an id marker.
    const ImVec2 size = ImGui::CalcTextSize(text, nullptr, false);
    const float offset = (wrap_width - size.x) * 0.5f;
    if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

void DedicatedTooltip(const char* text) {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    // Tooltips open after the usual short hover delay; a text item has no hover timer
    // of its own in this Dear ImGui version, so the marker keeps one.
    static ImGuiID hovered_id = 0;
    static float hovered_time = 0.0f;
    const ImGuiID id = ImGui::GetID(text);
    if (!ImGui::IsItemHovered()) {
        if (hovered_id == id) hovered_id = 0;
        return;
    }
    if (hovered_id != id) {
        hovered_id = id;
        hovered_time = 0.0f;
    }
    hovered_time += ImGui::GetIO().DeltaTime;
    if (hovered_time < 0.40f) return;
    ImGui::BeginTooltip();
    ImGui::Text("%s", text);
    ImGui::EndTooltip();
}

bool BufferingBar(const char* label, float value, const ImVec2& size, const ImU32& bg_col, const ImU32& fg_col) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    ImVec2 item_size(size.x - style.FramePadding.x * 2, size.y);
    const ImRect bb(pos, ImVec2(pos.x + item_size.x, pos.y + item_size.y));
    ImGui::ItemSize(bb, style.FramePadding.y);
    if (!ImGui::ItemAdd(bb, id)) return false;
    const float track_end = item_size.x * 0.7f;
    window->DrawList->AddRectFilled(bb.Min, ImVec2(pos.x + track_end, bb.Max.y), bg_col);
    window->DrawList->AddRectFilled(bb.Min, ImVec2(pos.x + track_end * value, bb.Max.y), fg_col);
    return false;
}

namespace panel {
bool g_record_item_rects = false;
std::map<std::string, ItemRect> g_item_rects;
}  // namespace panel
