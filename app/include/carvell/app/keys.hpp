#pragma once
// Keyboard and gamepad behaviour beyond what Dear ImGui's navigation gives by itself.

namespace panel {

// The windows' names: the words before "###" are what Ctrl+Tab lists, the id after them
// stays the same whatever those words say.
inline constexpr const char* kServerListWindow = "Servers###Server List";
inline constexpr const char* kSettingsWindow = "Settings###Settings";
inline constexpr const char* kInfoWindow = "Server information###Content";
inline constexpr const char* kFooterWindow = "Footer###footer";

// Where Tab takes the navigation: the view (the list's rows or the settings), the footer
// (PLAY) and the menu bar, in that order; Shift+Tab goes the other way.
enum class FocusTarget { None, View, Footer, Menu };

// A text field is being edited: its keys are its own.
bool typing();
// Enter or the keypad's Enter went down this frame.
bool enter_pressed();
// Escape or a gamepad's B went down this frame.
bool cancel_pressed();
// Before the windows are drawn. In the main view (which takes no navigation) Up and Down
// (arrows, d-pad, left stick) choose the server it shows, and Enter or A move the
// navigation to PLAY. In every view Tab moves it on to the next target, and in the server
// list Escape (or B) brings it back from the table's frame to the rows.
void navigation_keys();
// Navigation moves to the item just drawn, in its window.
void focus_last_item();
// Navigation moves into the window being drawn: where it last was there, or its first item.
void focus_current_window();
// True once after navigation_keys asked for the target to take the navigation; its
// drawing then moves the navigation there.
bool take_focus_request(FocusTarget target);

}  // namespace panel
