#pragma once
// Keyboard and gamepad behaviour beyond what Dear ImGui's navigation gives by itself.

namespace panel {

// The windows' names: the words before "###" are what Ctrl+Tab lists, the id after them
// stays the same whatever those words say.
inline constexpr const char* kServerListWindow = "Servers###Server List";
inline constexpr const char* kSettingsWindow = "Settings###Settings";
inline constexpr const char* kInfoWindow = "Server information###Content";
inline constexpr const char* kFooterWindow = "Footer###footer";

// A text field is being edited: its keys are its own.
bool typing();
// Enter or the keypad's Enter went down this frame.
bool enter_pressed();
// Escape or a gamepad's B went down this frame.
bool cancel_pressed();
// The main view takes no navigation: Up and Down (arrows, d-pad, left stick) choose the
// server it shows, and Tab, Enter or A move the navigation to PLAY.
void main_view_keys();
// Navigation moves to the item just drawn, in its window.
void focus_last_item();
// True once after main_view_keys asked for PLAY to take the navigation.
bool take_play_focus_request();

}  // namespace panel
