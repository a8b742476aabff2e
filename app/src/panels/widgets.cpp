#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "carvell/app/display_text.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"

namespace {

constexpr float kTooltipWidth = 480.0f;  // screen units
constexpr std::size_t kTooltipMaxLines = 16;
constexpr float kTooltipDelay = 0.40f;  // seconds, as Dear ImGui's usual hover delay

// One layout cache per window, so each text area keeps its own.
panel::WrapCache& wrap_cache() {
    static std::unordered_map<ImGuiID, panel::WrapCache> caches;
    return caches[ImGui::GetCurrentWindow()->ID];
}

// Each line is its own unwrapped item: Dear ImGui then reserves vertices per line, and
// the clipper skips the lines outside the visible area.
void draw_lines(const char* text, const panel::WrappedText& wrapped, float x) {
    ImGui::PushTextWrapPos(-1.0f);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(wrapped.lines.size()), ImGui::GetTextLineHeightWithSpacing());
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const panel::TextLine& line = wrapped.lines[static_cast<std::size_t>(i)];
            ImGui::SetCursorPosX(x);
            const std::string shown = display::line(std::string_view(text + line.begin, line.end - line.begin));
            ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
        }
    ImGui::PopTextWrapPos();
}

}  // namespace

panel::Advance font_advance() {
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    return [font, scale](unsigned code) {
        return font->GetCharAdvance(static_cast<ImWchar>(code)) * scale;
    };
}

const char* ellipsis_text() { return ImGui::GetFont()->FindGlyphNoFallback(0x2026) ? panel::kEllipsis : "..."; }

std::string ClippedText(const std::string& text, float width) {
    const panel::Advance advance = font_advance();
    std::string cut = panel::shorten_to_width(text, width, advance, ellipsis_text());
    // Arabic is measured letter by letter but drawn joined: should the drawn form be the
    // wider, cut by what it overflows (a few times at most).
    for (int i = 0; i < 3 && display::has_rtl(cut); ++i) {
        const float over = panel::text_width(display::line(cut), advance) - width;
        if (over <= 0) break;
        width -= over;
        cut = panel::shorten_to_width(text, width, advance, ellipsis_text());
    }
    return cut;
}

float CellText(const std::string& text) {
    const std::string cut = ClippedText(text, ImGui::GetContentRegionAvail().x);
    ImGui::TextUnformatted(display::line(cut).c_str());
    // Not by rectangle: a dialog over the table must keep its cells from answering.
    if (cut != text && ImGui::IsItemHovered()) BoundedTooltip(text);
    return cut == text ? ImGui::GetItemRectSize().x : ImGui::CalcTextSize(display::line(text).c_str()).x;
}

void TextEllipsized(const std::string& text, float width) {
    const std::string line = panel::single_line(text, panel::kMaxSingleLineGlyphs, ellipsis_text());
    const std::string shown = ClippedText(line, width);
    ImGui::TextUnformatted(display::line(shown).c_str());
    // Hit-tested by rectangle: the information panel's window takes no input.
    if (shown != text && ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()))
        BoundedTooltip(text);
}

void BoundedText(const std::string& text) {
    const panel::WrappedText& wrapped = wrap_cache().get(text, panel::px(kTooltipWidth), ImGui::GetFont(), font_advance());
    const std::size_t shown = std::min(wrapped.lines.size(), kTooltipMaxLines);
    for (std::size_t i = 0; i < shown; ++i) {
        const panel::TextLine& line = wrapped.lines[i];
        std::string piece = text.substr(line.begin, line.end - line.begin);
        if (i + 1 == shown && shown < wrapped.lines.size()) piece += ellipsis_text();
        ImGui::TextUnformatted(display::line(piece).c_str());
    }
}

void BoundedTooltip(const std::string& text) {
    ImGui::BeginTooltip();
    BoundedText(text);
    ImGui::EndTooltip();
}

void TextWrappedCentered(const char* text, float wrap_width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems || text == nullptr || *text == '\0') return;
    // Network text: "##" is drawn like any other characters, never taken as an id marker.
    const panel::WrappedText& wrapped = wrap_cache().get(text, wrap_width, ImGui::GetFont(), font_advance());
    // Centred when the text needs no wrapping; otherwise it starts at the left edge.
    const float offset = wrapped.soft_wrapped ? 0.0f : (wrap_width - wrapped.widest) * 0.5f;
    draw_lines(text, wrapped, ImGui::GetCursorPosX() + std::max(0.0f, offset));
}

void DedicatedTooltip(const char* text, const char* marker_key) {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (marker_key != nullptr) panel::note_item(marker_key);
    // Tooltips open after the usual short hover delay; a text item has no hover timer
    // of its own in this Dear ImGui version, so the marker keeps one.
    static ImGuiID hovered_id = 0;
    static float hovered_time = 0.0f;
    const ImGuiID id = ImGui::GetID(text);
    if (!ImGui::IsItemHovered()) {
        if (hovered_id == id) hovered_id = 0;
        return;
    }
    // Counted from the first frame that sees the hover: after a rest, that frame's delta
    // spans the time nobody was hovering.
    if (hovered_id != id) {
        hovered_id = id;
        hovered_time = 0.0f;
    } else {
        hovered_time += ImGui::GetIO().DeltaTime;
    }
    if (hovered_time < kTooltipDelay) {
        // The window may rest meanwhile: the tooltip still opens on time.
        frames::redraw_at(frames::Clock::now() + std::chrono::duration_cast<frames::Clock::duration>(
                                                     std::chrono::duration<float>(kTooltipDelay - hovered_time)));
        return;
    }
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(display::line(text).c_str());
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
