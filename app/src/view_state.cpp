/*
 * Defines the global view state; both selection indices start at -1, before any valid index.
 */
#include "carvell/app/view_state.hpp"

bool g_render_main = false;
bool g_render_settings = false;
bool g_render_server_list = false;
bool g_starting_game = false;
float g_progress = 0.0f;
int g_selected_server_index = -1;
int g_selected_config_server_index = -1;
