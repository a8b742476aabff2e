#pragma once
// The window follows the monitor's content scale (its dots per inch over 96). Lengths in
// the panels are screen units, the size at 96 dpi; px() gives them in pixels at the
// current scale. Fonts are baked, and the style sized, at the same scale.
#include <imgui.h>

namespace panel {

inline constexpr float kMinUiScale = 1.0f;
inline constexpr float kMaxUiScale = 4.0f;
// The default window, in screen units.
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

// The factor the window uses for a content scale the system reports: rounded to a
// quarter (the steps of 24 dpi that systems offer), within 1 to 4; 1 for a value that
// is not a number.
float ui_scale_for(float content_scale);

// The scale the window is drawn at now.
extern float g_ui_scale;
inline float ui_scale() { return g_ui_scale; }
inline float px(float units) { return units * g_ui_scale; }
inline ImVec2 px(float x, float y) { return ImVec2(x * g_ui_scale, y * g_ui_scale); }
// Screen units to whole pixels, for window sizes.
inline int px_int(int units) { return static_cast<int>(static_cast<float>(units) * g_ui_scale + 0.5f); }

// Sets the scale (a factor from ui_scale_for). With a Dear ImGui context, the style
// becomes the base style sized once for it, never a scaled copy scaled again; the fonts
// are baked again at the next refresh_fonts. True when the scale changed.
bool set_ui_scale(float scale);
// The launcher's style at scale 1: the dark colours with solid popups, no other changes.
ImGuiStyle base_style();
// The base style sized for the current scale, into the current context.
void apply_scaled_style();

}  // namespace panel
