#pragma once
// The window's own state: which view is drawn, the two selections, and the launch's
// progress. The UI thread alone reads and writes it; records are chosen by their index
// in g_servers, which the server list keeps valid as it appends and erases.

// The view that fills the main area; the footer sets exactly one.
extern bool g_render_main;
extern bool g_render_settings;
extern bool g_render_server_list;
// A launch was requested and the game is not yet seen running.
extern bool g_starting_game;
// Fill of the launch progress bar, 0 to 1.
extern float g_progress;
// The server chosen for playing, and the one whose pages the settings view shows
// (record indices, -1 for none).
extern int g_selected_server_index;
extern int g_selected_config_server_index;
