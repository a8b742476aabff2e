#include "carvell/app/scale.hpp"

#include <algorithm>
#include <cmath>

namespace panel {

float g_ui_scale = 1.0f;

float ui_scale_for(float content_scale) {
    if (!std::isfinite(content_scale)) return kMinUiScale;
    const float quarters = std::round(content_scale * 4.0f) / 4.0f;
    return std::clamp(quarters, kMinUiScale, kMaxUiScale);
}

ImGuiStyle base_style() {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    // Tooltips, menus and dialogs are read over busy rows and the background picture:
    // solid, while the dimming behind a dialog stays see-through.
    style.Colors[ImGuiCol_PopupBg].w = 1.0f;
    return style;
}

void apply_scaled_style() {
    ImGuiStyle style = base_style();
    style.ScaleAllSizes(g_ui_scale);
    ImGui::GetStyle() = style;
}

bool set_ui_scale(float scale) {
    scale = ui_scale_for(scale);
    if (scale == g_ui_scale) return false;
    g_ui_scale = scale;
    if (ImGui::GetCurrentContext() != nullptr) apply_scaled_style();
    return true;
}

}  // namespace panel
