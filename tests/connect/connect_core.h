/* The portable part of carvell_connect, for its tests. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
/* dest_size counts the terminator, and with 0 nothing is written. */
void copy_field(char *dest, const char *src, size_t dest_size);
void copy_path_field(char *dest, const char *src, size_t dest_size);
/* The count covers the terminator and the space that build_game_args cuts after the last argument,
   so it is two more than the text's length, or one when there are no arguments. */
size_t game_args_size(const char *exe_path, const char *server, const char *user_name, int skip_movies);
/* The text is allocated for the caller, who releases it with free. */
char *build_game_args(const char *exe_path, const char *server, const char *user_name, int skip_movies);
char *build_steam_url(const char *args);
int working_folder(const char *exe_path, char *out, size_t out_size);

#ifdef _WIN32
#include <windows.h>
/* Mirrors the program's record. */
typedef struct launcher_state {
    HINSTANCE instance;
    ATOM window_class;
    HWND window;
    char exe_path[300];
    char user_name[51];
    char server_address[128];
    int flags;
} launcher_state;
int settings_init(launcher_state *state);
void settings_save(const launcher_state *state);
int launch_game(launcher_state *state);
void set_launch_mode(launcher_state *state, int index);
void set_exe_path(launcher_state *state, const char *text);
int launch_mode_index(const launcher_state *state);
#endif
#ifdef __cplusplus
}
#endif
