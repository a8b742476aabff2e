/* carvell_connect: a small direct-connect window for Carvell Online.
 *
 * The user types a server and a user name, picks Steam or the game executable, and
 * presses Play!; the game starts with the skip-movies, join-server and user-name flags.
 * Settings live under one registry key of the current user.
 *
 * The text rules, the argument builder and the launch helpers at the top are plain C, so
 * the tests also build them natively (CARVELL_CONNECT_CORE_ONLY). */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef CARVELL_STEAM_APP_ID
#define CARVELL_STEAM_APP_ID 1203220
#endif
/* Two steps are needed because # does not expand its argument: STR2 alone would give the text
   CARVELL_STEAM_APP_ID, while STR gives "1203220". */
#define STR2(x) #x
#define STR(x) STR2(x)
#define STEAM_APP_ID_TEXT STR(CARVELL_STEAM_APP_ID)

/* The server written on first start: the project's public server. */
#define DEFAULT_SERVER_HOST "play.carvell-online.net"
#define DEFAULT_GAME_PATH "C:\\Program Files (x86)\\Pellmont Games\\Carvell Quillon Edition"
#define DEFAULT_USER_NAME "player"
#define SETTINGS_KEY "Software\\Pellmont Games\\Carvell Quillon Edition\\Tamble"
#define STEAM_URL_PREFIX "steam://run/"

/* These sizes are in bytes and include the terminator. The limits 299, 50 and 127 used with the
   edit fields are each one less, so a change here has to be made there too. */
#define EXE_PATH_SIZE 300
#define USER_NAME_SIZE 51
#define SERVER_ADDRESS_SIZE 128

/* Bits of launcher_state.flags. Only the Steam bit is kept in the registry; settings_init sets the
   other at each start. */
#define LAUNCH_SKIP_MOVIES 1
#define LAUNCH_VIA_STEAM 2

/* ---- text rules and arguments (portable) ------------------------------------------ */

static int is_space_char(char c) {
    /* Written out because isspace depends on the locale and is undefined for negative char values,
       which bytes above 0x7F can be. */
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Copies printable ASCII up to the first other character, without the white space
 * around it, into dest of dest_size bytes. */
void copy_field(char *dest, const char *src, size_t dest_size) {
    size_t n = 0;
    if (!dest) return;
    if (!src) src = "";
    while (is_space_char(*src)) ++src;
    if (dest_size == 0) {
        /* Nothing fits, not even the terminator. */
        return;
    }
    /* The terminator ends the loop too, as it is below 0x20. Spaces inside the text are kept but a
       tab ends it: "  ab cd\tef" becomes "ab cd". */
    while (n + 1 < dest_size && (unsigned char)src[n] >= 0x20 && (unsigned char)src[n] <= 0x7E) {
        dest[n] = src[n];
        ++n;
    }
    while (n > 0 && is_space_char(dest[n - 1])) --n;
    dest[n] = '\0';
}

/* Like copy_field, but a path keeps the letters of any script (UTF-8): only control
 * characters end it. A sequence that does not fit whole is left out, never cut. */
void copy_path_field(char *dest, const char *src, size_t dest_size) {
    size_t n = 0;
    if (!dest) return;
    if (!src) src = "";
    while (is_space_char(*src)) ++src;
    if (dest_size == 0) return;
    while (n + 1 < dest_size && (unsigned char)src[n] >= 0x20 && (unsigned char)src[n] != 0x7F) {
        dest[n] = src[n];
        ++n;
    }
    /* The copy stopped for lack of room and the next byte continues a sequence, so the last
       character was split. With dest_size 4, "ab" followed by the bytes C3 A9 first copies a, b
       and C3; the C3 is then dropped and "ab" remains. If the next byte starts a character, the
       copy already ends on a boundary. */
    if (n + 1 == dest_size && ((unsigned char)src[n] & 0xC0) == 0x80) {
        /* Stopped inside a sequence: drop its lead and continuation bytes. */
        while (n > 0 && ((unsigned char)dest[n - 1] & 0xC0) == 0x80) --n;
        if (n > 0 && (unsigned char)dest[n - 1] >= 0xC0) --n;
    }
    while (n > 0 && is_space_char(dest[n - 1])) --n;
    dest[n] = '\0';
}

/* Characters needed to write value between double quotes so that the game reads it
 * back as one word: quotes and the backslashes before them are escaped. */
static size_t quoted_extra(const char *value) {
    /* Counts what append_quoted adds besides the two outer quotes, and must stay in step with it,
       since the buffer is sized from this. A quote after one backslash costs two extra characters:
       one to double the backslash and one to escape the quote. Backslashes before other characters
       cost nothing. */
    size_t extra = 0, backslashes = 0;
    for (const char *p = value; *p; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '"') extra += backslashes + 1;
        backslashes = 0;
    }
    return extra + backslashes; /* backslashes before the closing quote */
}

/* Returns the position after the closing quote and writes no terminator. Each backslash is copied
   at once and only counted; the additional ones are written when a quote turns out to follow. */
static char *append_quoted(char *out, const char *value) {
    size_t backslashes = 0;
    *out++ = '"';
    for (const char *p = value; *p; ++p) {
        if (*p == '\\') {
            ++backslashes;
            *out++ = '\\';
            continue;
        }
        if (*p == '"') {
            for (size_t i = 0; i < backslashes + 1; ++i) *out++ = '\\';
        }
        backslashes = 0;
        *out++ = *p;
    }
    /* A value ending in a backslash would otherwise escape the closing quote and swallow the rest
       of the line. */
    for (size_t i = 0; i < backslashes; ++i) *out++ = '\\';
    *out++ = '"';
    return out;
}

/* Bytes build_game_args allocates for these parts, the terminator included. */
size_t game_args_size(const char *exe_path, const char *server, const char *user_name, int skip_movies) {
    /* Each constant covers the fixed text of one part and must change with the formats in
       build_game_args. The path adds two quotes and a space (3), the skip flag with its space is
       17, the join flag with two spaces is 18, and the user flag with its space, two quotes and a
       final space is 14. Server "a" and user "b" alone give 1 + 19 + 15 = 35 bytes. */
    size_t size = 1;
    if (exe_path) size += strlen(exe_path) + 3;
    if (skip_movies) size += 17;
    if (server) {
        size += strlen(server) + 18;
        if (user_name) size += strlen(user_name) + 14 + quoted_extra(user_name);
    }
    return size;
}

/* The game's command-line arguments, newly allocated, or NULL when allocation fails. */
char *build_game_args(const char *exe_path, const char *server, const char *user_name, int skip_movies) {
    char *args = malloc(game_args_size(exe_path, server, user_name, skip_movies));
    char *out = args;
    if (!args) return NULL;
    if (exe_path) {
        out += sprintf(out, "\"%s\" ", exe_path);
    }
    if (skip_movies) out += sprintf(out, "--skipMoviesASAP ");
    /* The user name is written only along with a server. game_args_size has the same nesting, so
       the two must be changed together. */
    if (server) {
        out += sprintf(out, "--joinServerASAP %s ", server);
        if (user_name) {
            out += sprintf(out, "--username ");
            out = append_quoted(out, user_name);
            *out++ = ' ';
        }
    }
    *out = '\0';
    /* Each part ends in a space, so the last one is removed here. With no parts at all, out equals
       args and there is no character before it to look at. */
    if (out > args && is_space_char(out[-1])) out[-1] = '\0';
    return args;
}

/* "steam://run/<id>" and, with arguments, "//<args>/". NULL when allocation fails. */
char *build_steam_url(const char *args) {
    /* The 4 covers the two slashes before the arguments, the one after them and the terminator. */
    size_t size = strlen(STEAM_URL_PREFIX STEAM_APP_ID_TEXT) + (args ? strlen(args) : 0) + 4;
    char *url = malloc(size);
    if (!url) return NULL;
    if (args && *args)
        snprintf(url, size, "%s%s//%s/", STEAM_URL_PREFIX, STEAM_APP_ID_TEXT, args);
    else
        snprintf(url, size, "%s%s", STEAM_URL_PREFIX, STEAM_APP_ID_TEXT);
    return url;
}

/* The folder to run the executable in: the text before its last backslash, without
 * the backslashes directly before it. 0 when the path has no backslash. */
int working_folder(const char *exe_path, char *out, size_t out_size) {
    /* ".\Carvell.exe" gives "." and "C:\Games\Carvell.exe" gives "C:\Games". Forward slashes are
       not looked for, which is why set_exe_path turns them into backslashes. */
    const char *last = strrchr(exe_path, '\\');
    size_t len;
    if (!last || out_size == 0) return 0;
    len = (size_t)(last - exe_path);
    while (len > 0 && exe_path[len - 1] == '\\') --len;
    /* A folder that does not fit is refused rather than cut, as a shortened path would name
       another folder. */
    if (len >= out_size) return 0;
    memcpy(out, exe_path, len);
    out[len] = '\0';
    return 1;
}

#ifndef CARVELL_CONNECT_CORE_ONLY
/* ---- Windows program ---------------------------------------------------------------- */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commdlg.h>
#include <cderr.h>
#include <shellapi.h>
#include <commctrl.h>

/* The record holds UTF-8; every call that takes text is the wide form, so folders
 * outside the ANSI code page work. */
#define WIDE2(x) L##x
/* As with STR, the extra step expands the argument first; pasting L directly onto SETTINGS_KEY
   would form the unknown name LSETTINGS_KEY. */
#define WIDE(x) WIDE2(x)

/* UTF-16 copy of UTF-8 text, allocated; NULL when allocation fails. */
static wchar_t *widen_alloc(const char *text) {
    /* The length -1 makes Windows count the terminator as well, so the copy needs no separate
       termination and count is at least 1 on success. */
    int count = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t *out;
    if (count <= 0) return NULL;
    out = malloc((size_t)count * sizeof *out);
    if (out && !MultiByteToWideChar(CP_UTF8, 0, text, -1, out, count)) {
        free(out);
        return NULL;
    }
    return out;
}

/* UTF-8 of wide text into out of out_size bytes; 0 when it does not fit. */
static int narrow_into(const wchar_t *text, char *out, int out_size) {
    return WideCharToMultiByte(CP_UTF8, 0, text, -1, out, out_size, NULL, NULL) > 0;
}

/* Shared by the settings, the launch and the window. WinMain allocates it, and the window keeps a
   pointer to it in GWLP_USERDATA, so it must outlive the window. */
typedef struct launcher_state {
    HINSTANCE instance;
    ATOM window_class;
    HWND window;
    char exe_path[EXE_PATH_SIZE];
    char user_name[USER_NAME_SIZE];
    char server_address[SERVER_ADDRESS_SIZE];
    int flags;
} launcher_state;

/* Indexes into the window's extra storage. The first seven must keep the order of the specs table
   in create_controls, which uses its loop index as the slot number. A new slot goes before
   SLOT_COUNT, from which the storage size is computed. */
enum {
    SLOT_SERVER,
    SLOT_PLAY,
    SLOT_STEAM_RADIO,
    SLOT_EXE_RADIO,
    SLOT_STEAM_URL,
    SLOT_GAME_PATH,
    SLOT_USER_NAME,
    SLOT_BACK_DC,
    SLOT_BACK_BITMAP,
    SLOT_BACK_WIDTH,
    SLOT_BACK_HEIGHT,
    SLOT_BRUSH,
    SLOT_TITLE_FONT,
    SLOT_SERVER_FONT,
    SLOT_LABEL_FONT,
    SLOT_DIALOG_OPEN,
    SLOT_COUNT
};

/* 64 bytes of window storage: 16 slots of 32 bits. Handles of this program's GDI and
 * window objects fit in 32 bits on 64-bit Windows as well. */
static LONG_PTR get_slot(HWND window, int slot) { return (LONG_PTR)(LONG)GetWindowLongA(window, slot * 4); }
static void set_slot(HWND window, int slot, LONG_PTR value) { SetWindowLongA(window, slot * 4, (LONG)value); }
static HWND slot_window(HWND window, int slot) { return (HWND)get_slot(window, slot); }

#define BACKGROUND_COLOUR RGB(49, 85, 90)
#define TEXT_COLOUR RGB(200, 200, 120)

/* ---- settings ---- */

void set_exe_path(launcher_state *state, const char *text) {
    copy_path_field(state->exe_path, text, sizeof state->exe_path);
    /* working_folder splits only at backslashes, so a path typed with forward slashes would
       otherwise have no folder and could not be launched. */
    for (char *p = state->exe_path; *p; ++p)
        if (*p == '/') *p = '\\';
}
void set_server_address(launcher_state *state, const char *text) {
    copy_field(state->server_address, text, sizeof state->server_address);
}
void set_user_name(launcher_state *state, const char *text) {
    copy_field(state->user_name, text, sizeof state->user_name);
}
/* Index 0 means Steam and any other value the executable. launch_mode_index and the array filled
   by get_mode_buttons use the same numbering. */
void set_launch_mode(launcher_state *state, int index) {
    state->flags &= ~LAUNCH_VIA_STEAM;
    if (index == 0) state->flags |= LAUNCH_VIA_STEAM;
}
int launch_mode_index(const launcher_state *state) { return (state->flags & LAUNCH_VIA_STEAM) ? 0 : 1; }
const char *get_exe_path(const launcher_state *state) { return state->exe_path; }
const char *get_user_name(const launcher_state *state) { return state->user_name; }
const char *get_server_address(const launcher_state *state) { return state->server_address; }

/* Stored as REG_SZ in UTF-16, the registry's own form, so any reader gets the text. */
static void write_string(HKEY key, const wchar_t *name, const char *value) {
    wchar_t *wide = widen_alloc(value);
    /* When the conversion fails, the value already in the registry stays as it is. */
    if (!wide) return;
    /* The registry wants the size in bytes with the terminator counted, hence the + 1 and the
       factor. */
    RegSetValueExW(key, name, 0, REG_SZ, (const BYTE *)wide, (DWORD)((wcslen(wide) + 1) * sizeof *wide));
    free(wide);
}

static void write_dword(HKEY key, const wchar_t *name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
}

/* Reads a REG_SZ of at most size characters (terminator included) into buffer, as
 * UTF-8 of at most size bytes; longer values are not read. */
static int read_string(HKEY key, const wchar_t *name, char *buffer, DWORD size) {
    wchar_t wide[EXE_PATH_SIZE];
    DWORD type = 0, got;
    /* size limits both the wide characters read and the UTF-8 bytes written, and wide has room for
       no more than EXE_PATH_SIZE. */
    if (size > EXE_PATH_SIZE) size = EXE_PATH_SIZE;
    got = size * sizeof *wide;
    /* A value larger than got makes the query fail, so overlong text is refused here rather than
       cut. */
    if (RegQueryValueExW(key, name, NULL, &type, (BYTE *)wide, &got) != ERROR_SUCCESS) return 0;
    if (type != REG_SZ || got < sizeof *wide) return 0;
    got /= sizeof *wide;
    /* A REG_SZ may be stored without its terminator, so one is always added. With size 51, a value
       of 50 characters and its terminator gives got 51, and the write falls on index 50, where the
       terminator already is. */
    wide[got < size ? got : size - 1] = L'\0';
    return narrow_into(wide, buffer, (int)size);
}

/* Returns 0 only when the key can be neither opened nor created. A value that is absent, of
   another type or too long leaves the matching member as the caller set it, so the state must be
   initialised first. */
int settings_load(launcher_state *state) {
    HKEY key;
    DWORD disposition = 0, type = 0, value = 0, size = sizeof value;
    char text[EXE_PATH_SIZE];
    if (RegCreateKeyExW(HKEY_CURRENT_USER, WIDE(SETTINGS_KEY), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, NULL,
                        &key, &disposition) != ERROR_SUCCESS)
        return 0;
    /* On first start the defaults are written and then read back below, so they pass through the
       same checks as stored values. */
    if (disposition == REG_CREATED_NEW_KEY) {
        write_dword(key, L"LAUNCHER_GAME_TYPE", 0);
        write_string(key, L"LAUNCHER_GAME_PATH", DEFAULT_GAME_PATH);
        write_string(key, L"LAUNCHER_USERNAME", DEFAULT_USER_NAME);
        write_string(key, L"LAUNCHER_SERVER", DEFAULT_SERVER_HOST);
    }
    /* On input size is the room in value and on output the bytes stored, so a value of another
       type or size is ignored. */
    if (RegQueryValueExW(key, L"LAUNCHER_GAME_TYPE", NULL, &type, (BYTE *)&value, &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value) {
        state->flags &= ~LAUNCH_VIA_STEAM;
        if (value == 0) state->flags |= LAUNCH_VIA_STEAM;
    }
    if (read_string(key, L"LAUNCHER_GAME_PATH", text, EXE_PATH_SIZE)) set_exe_path(state, text);
    if (read_string(key, L"LAUNCHER_USERNAME", text, USER_NAME_SIZE)) copy_field(state->user_name, text, USER_NAME_SIZE);
    if (read_string(key, L"LAUNCHER_SERVER", text, SERVER_ADDRESS_SIZE))
        copy_field(state->server_address, text, SERVER_ADDRESS_SIZE);
    RegCloseKey(key);
    return 1;
}

void settings_save(const launcher_state *state) {
    HKEY key;
    /* Opens the key without creating it; if it has gone since the start, nothing is saved. */
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WIDE(SETTINGS_KEY), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
    write_dword(key, L"LAUNCHER_GAME_TYPE", (state->flags & LAUNCH_VIA_STEAM) ? 0 : 1);
    write_string(key, L"LAUNCHER_GAME_PATH", state->exe_path);
    write_string(key, L"LAUNCHER_USERNAME", state->user_name);
    write_string(key, L"LAUNCHER_SERVER", state->server_address);
    RegCloseKey(key);
}

int settings_init(launcher_state *state) {
    HANDLE local;
    /* settings_load may leave any of these untouched, so they need a defined value first. Without
       a stored mode, the flags below mean the executable. */
    state->exe_path[0] = state->user_name[0] = state->server_address[0] = '\0';
    state->flags = LAUNCH_SKIP_MOVIES;
    if (!settings_load(state)) return 0;
    /* A game executable beside the program wins over the stored path. */
    local = CreateFileW(L".\\Carvell.exe", 0, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    /* The file was opened with no access rights, just to learn whether it exists, so the handle is
       closed again at once. */
    if (local != INVALID_HANDLE_VALUE) {
        strcpy(state->exe_path, ".\\Carvell.exe");
        CloseHandle(local);
    }
    return 1;
}

/* ---- launch ---- */

int launch_game(launcher_state *state) {
    /* An empty field becomes NULL, which makes build_game_args leave out the whole flag rather
       than write one without a value. */
    const char *server = state->server_address[0] ? state->server_address : NULL;
    const char *user = state->user_name[0] ? state->user_name : NULL;
    const int skip = state->flags & LAUNCH_SKIP_MOVIES;
    char folder[EXE_PATH_SIZE];
    STARTUPINFOW startup;
    PROCESS_INFORMATION info;
    char *args;
    wchar_t *wide_args, *wide_folder;
    BOOL started;
    if (state->flags & LAUNCH_VIA_STEAM) {
        char *url;
        /* Steam finds the executable itself from the id in the link, so no path is passed. */
        args = build_game_args(NULL, server, user, skip);
        if (!args) return 0;
        url = build_steam_url(args);
        free(args);
        if (!url) return 0;
        wide_args = widen_alloc(url);
        free(url);
        if (!wide_args) return 0;
        ShellExecuteW(NULL, L"open", wide_args, NULL, NULL, SW_SHOWNORMAL);
        free(wide_args);
        return 1;
    }
    if (!state->exe_path[0]) return 0;
    /* A path without a backslash ends the launch here, before anything has been allocated. */
    if (!working_folder(state->exe_path, folder, sizeof folder)) return 0;
    args = build_game_args(state->exe_path, server, user, skip);
    if (!args) return 0;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    memset(&info, 0, sizeof info);
    /* CreateProcessW may write to its command line, so it must get a modifiable buffer such as
       this copy, never a literal. */
    wide_args = widen_alloc(args);
    free(args);
    wide_folder = widen_alloc(folder);
    /* Failed conversions are gathered here so that both buffers are freed on every path; free
       accepts NULL. With no application name given, Windows takes the program from the first
       quoted word of the command line. */
    started = wide_args && wide_folder &&
              CreateProcessW(NULL, wide_args, NULL, NULL, FALSE, 0, NULL, wide_folder, &startup, &info);
    free(wide_args);
    free(wide_folder);
    if (!started) return 0;
    /* Closing these handles does not end the game; it only gives up this program's hold on the
       process and its thread. */
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return 1;
}

/* ---- window ---- */

static int get_mode_buttons(HWND window, HWND buttons[2]) {
    /* The positions match launch_mode_index: 0 is Steam, 1 is the executable. */
    buttons[0] = slot_window(window, SLOT_STEAM_RADIO);
    buttons[1] = slot_window(window, SLOT_EXE_RADIO);
    return buttons[0] && buttons[1];
}

/* Windows sets WS_TABSTOP on a radio button when BM_SETCHECK checks it, so this has to be called
   again after each change of the check marks. */
static void remove_tab_stop(HWND control) {
    SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) & ~WS_TABSTOP);
}

/* The field's text as UTF-8, at most max_chars characters; 0 when it is empty. */
static int field_text(HWND field, char *out, int out_size, int max_chars) {
    /* max_chars + 1 must not exceed this array; the largest use is 299 + 1 = 300. */
    wchar_t wide[EXE_PATH_SIZE];
    if (!field || GetWindowTextW(field, wide, max_chars + 1) <= 0) return 0;
    return narrow_into(wide, out, out_size);
}

static void read_fields(HWND window, launcher_state *state) {
    /* One UTF-16 unit takes at most three bytes in UTF-8, so 299 of them and the terminator need
       898 of these 900 bytes. */
    char text[EXE_PATH_SIZE * 3];
    /* WM_DESTROY passes NULL to mean the state attached to the window. */
    if (!state) state = (launcher_state *)GetWindowLongPtrA(window, GWLP_USERDATA);
    if (!state) return;
    /* field_text returns 0 for an empty field, and the state then keeps its previous value. Filled
       fields go through the setters, which apply the text rules and cut to the size of the member. */
    if (field_text(slot_window(window, SLOT_SERVER), text, sizeof text, 127)) set_server_address(state, text);
    if (field_text(slot_window(window, SLOT_GAME_PATH), text, sizeof text, 299)) set_exe_path(state, text);
    if (field_text(slot_window(window, SLOT_USER_NAME), text, sizeof text, 50)) set_user_name(state, text);
}

/* The control is made with no size; layout_controls places it later. The text can be freed at once
   because the control keeps its own copy. */
static HWND make_control(HWND window, const wchar_t *cls, const char *text, DWORD style) {
    wchar_t *wide = widen_alloc(text);
    HWND control;
    if (!wide) return NULL;
    control = CreateWindowExW(0, cls, wide, style, 0, 0, 0, 0, window, NULL,
                              (HINSTANCE)GetWindowLongPtrA(window, GWLP_HINSTANCE), NULL);
    free(wide);
    return control;
}

/* Needs the fonts to be in their slots already, as each control is sent its font here. Returning 0
   makes WM_CREATE fail, which ends the creation of the window. */
static int create_controls(HWND window, launcher_state *state) {
    static const struct {
        const wchar_t *cls;
        DWORD style;
    } specs[7] = {
        {L"EDIT", WS_VISIBLE | WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
        {L"BUTTON", WS_VISIBLE | WS_CHILD | WS_BORDER | WS_TABSTOP | BS_CENTER | BS_VCENTER},
        {L"BUTTON", WS_VISIBLE | WS_CHILD | BS_RADIOBUTTON},
        {L"BUTTON", WS_VISIBLE | WS_CHILD | BS_RADIOBUTTON},
        {L"EDIT", WS_VISIBLE | WS_CHILD | WS_DISABLED},
        {L"EDIT", WS_VISIBLE | WS_CHILD | WS_DISABLED | ES_AUTOHSCROLL},
        {L"EDIT", WS_VISIBLE | WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL},
    };
    const char *texts[7] = {state->server_address, "Play!", "Steam: ", "EXE: ", STEAM_URL_PREFIX STEAM_APP_ID_TEXT,
                            state->exe_path, state->user_name};
    /* One entry per control in slot order; -1 selects the system font instead of a font slot. */
    const int fonts[7] = {SLOT_SERVER_FONT, -1, SLOT_LABEL_FONT, SLOT_LABEL_FONT, SLOT_LABEL_FONT, SLOT_LABEL_FONT,
                          SLOT_LABEL_FONT};
    HWND buttons[2];
    int i;
    for (i = 0; i < 7; ++i) {
        HWND control = make_control(window, specs[i].cls, texts[i], specs[i].style);
        if (!control) return 0;
        /* The table index is also the slot number, which ties the order of specs, texts and fonts
           to the slot enum. */
        set_slot(window, i, (LONG_PTR)control);
        SendMessageA(control, WM_SETFONT,
                     (WPARAM)(fonts[i] < 0 ? GetStockObject(SYSTEM_FONT) : (HGDIOBJ)get_slot(window, fonts[i])), FALSE);
    }
    /* The limit counts characters and leaves room for the terminator in the state's buffers. */
    SendMessageA(slot_window(window, SLOT_SERVER), EM_SETLIMITTEXT, 127, 0);
    SendMessageA(slot_window(window, SLOT_USER_NAME), EM_SETLIMITTEXT, 50, 0);
    get_mode_buttons(window, buttons);
    SendMessageA(buttons[launch_mode_index(state)], BM_SETCHECK, BST_CHECKED, 0);
    /* The path field is created disabled and opened only in executable mode; on_command keeps to
       the same rule afterwards. */
    if (launch_mode_index(state) == 1) EnableWindow(slot_window(window, SLOT_GAME_PATH), TRUE);
    remove_tab_stop(buttons[0]);
    remove_tab_stop(buttons[1]);
    return 1;
}

/* Every size below is in pixels at 96 dpi, scaled to the dpi of the monitor the window
 * starts on, so text fits its controls at any display scale. */
static int g_dpi = 96;

/* MulDiv rounds to the nearest pixel and multiplies in 64 bits. At 144 dpi, px(34) is 34 * 144 /
   96 = 51. */
static int px(int size) { return MulDiv(size, g_dpi, 96); }

static void move(HWND control, int x, int y, int w, int h) {
    SetWindowPos(control, NULL, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

/* Places the rows from the bottom upwards, with bottom as the top edge of the row placed last. At
   96 dpi and a client height of 400, the mode rows start at 292 and 346, the server row at 222 and
   the user name at 168. A row whose controls do not exist is skipped. */
static void layout_controls(HWND window) {
    RECT client;
    int w, h, bottom;
    HWND steam = slot_window(window, SLOT_STEAM_RADIO), exe = slot_window(window, SLOT_EXE_RADIO);
    HWND url = slot_window(window, SLOT_STEAM_URL), path = slot_window(window, SLOT_GAME_PATH);
    HWND server = slot_window(window, SLOT_SERVER), play = slot_window(window, SLOT_PLAY);
    HWND user = slot_window(window, SLOT_USER_NAME);
    GetClientRect(window, &client);
    w = client.right - client.left;
    h = client.bottom - client.top;
    bottom = h;
    if (steam && exe && url && path) {
        move(steam, px(20), h - px(108), px(120), px(34));
        move(url, px(140), h - px(108), w - px(160), px(34));
        move(exe, px(20), h - px(54), px(100), px(34));
        move(path, px(120), h - px(54), w - px(140), px(34));
        bottom = h - px(108);
    }
    if (server && play) {
        bottom -= px(70);
        move(server, px(20), bottom, w - px(140), px(50));
        move(play, w - px(100), bottom, px(80), px(50));
    }
    if (user) {
        /* The field takes 40 percent of the width at the right; paint_window draws the label in
           the space left of it. */
        int field_width = (int)((float)w * 0.4f);
        move(user, w - field_width - px(20), bottom - px(54), field_width, px(34));
    }
}

/* Draws the text in black in a shifted rectangle, then in colour on top, so the order matters. For
   right-aligned text only dright moves the shadow sideways; centred text needs dx and dright to be
   equal to shift by the full amount. */
static void draw_shadowed(HDC dc, const char *text, RECT rect, int dx, int dy_top, int dright, UINT format) {
    RECT shadow = rect;
    shadow.left += dx;
    shadow.right += dright;
    shadow.top += dy_top;
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextA(dc, text, -1, &shadow, format);
    SetTextColor(dc, TEXT_COLOUR);
    DrawTextA(dc, text, -1, &rect, format);
}

static void paint_window(HWND window, HDC dc, const RECT *client) {
    HBRUSH brush = (HBRUSH)get_slot(window, SLOT_BRUSH);
    HWND user = slot_window(window, SLOT_USER_NAME);
    RECT text = *client, field;
    FillRect(dc, client, brush ? brush : (HBRUSH)GetStockObject(DKGRAY_BRUSH));
    text.top += px(30);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, (HFONT)get_slot(window, SLOT_TITLE_FONT));
    draw_shadowed(dc, "Direct Connect", text, -px(4), px(4), -px(4), DT_SINGLELINE | DT_CENTER);
    if (user && GetWindowRect(user, &field)) {
        RECT label;
        /* GetWindowRect gives screen coordinates. Treating the rectangle as two points converts
           both corners to the client area, so the label follows the field wherever the layout puts
           it. */
        MapWindowPoints(NULL, window, (POINT *)&field, 2);
        label.left = px(20);
        label.top = field.top;
        label.bottom = field.bottom;
        label.right = field.left - px(10);
        SelectObject(dc, (HFONT)get_slot(window, SLOT_LABEL_FONT));
        draw_shadowed(dc, "Username:", label, 0, px(2), -px(2), DT_SINGLELINE | DT_RIGHT);
    }
}

/* Returns the cached drawing surface, made anew when the client size changes. The window's slots
   own the DC and the bitmap, so the caller must not delete them. On NULL there is nothing to draw
   on and WM_PAINT skips its drawing. */
static HDC get_back_buffer(HWND window, HDC window_dc, const RECT *client) {
    HDC dc = (HDC)get_slot(window, SLOT_BACK_DC);
    HBITMAP bitmap;
    const int w = client->right - client->left, h = client->bottom - client->top;
    if (dc && get_slot(window, SLOT_BACK_WIDTH) == w && get_slot(window, SLOT_BACK_HEIGHT) == h) return dc;
    /* The DC goes first because a bitmap cannot be deleted while it is selected into one. */
    if (dc) DeleteDC(dc);
    if ((HBITMAP)get_slot(window, SLOT_BACK_BITMAP)) DeleteObject((HBITMAP)get_slot(window, SLOT_BACK_BITMAP));
    dc = CreateCompatibleDC(window_dc);
    bitmap = CreateCompatibleBitmap(window_dc, w, h);
    if (!dc || !bitmap) {
        if (dc) DeleteDC(dc);
        if (bitmap) DeleteObject(bitmap);
        /* Cleared slots make the next paint try again and keep WM_DESTROY from deleting the same
           handles twice. */
        set_slot(window, SLOT_BACK_DC, 0);
        set_slot(window, SLOT_BACK_BITMAP, 0);
        set_slot(window, SLOT_BACK_WIDTH, 0);
        set_slot(window, SLOT_BACK_HEIGHT, 0);
        return NULL;
    }
    set_slot(window, SLOT_BACK_DC, (LONG_PTR)dc);
    set_slot(window, SLOT_BACK_BITMAP, (LONG_PTR)bitmap);
    set_slot(window, SLOT_BACK_WIDTH, w);
    set_slot(window, SLOT_BACK_HEIGHT, h);
    SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, w, h, window_dc, 0, 0, SRCCOPY);
    return dc;
}

static void message(const char *text) { MessageBoxA(NULL, text, NULL, MB_OK); }


static void choose_game_path(HWND window) {
    wchar_t file[EXE_PATH_SIZE] = L"";
    OPENFILENAMEW dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    /* The filter list must end with two zero characters: the one written here and the one that
       ends the literal. */
    dialog.lpstrFilter = L"Game Executable (*.exe)\0*.exe\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = EXE_PATH_SIZE;
    dialog.lpstrInitialDir = L".";
    dialog.lpstrTitle = L"Select Carvell.exe";
    /* OFN_NOCHANGEDIR keeps the current folder, on which the relative path ".\Carvell.exe"
       depends. */
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_READONLY;
    /* The dialog runs its own message loop, so commands of this window can still arrive.
       on_command checks this slot; without it, new focus on the path field would open a second
       dialog. */
    set_slot(window, SLOT_DIALOG_OPEN, 1);
    if (GetOpenFileNameW(&dialog)) {
        SetWindowTextW(slot_window(window, SLOT_GAME_PATH), file);
    } else {
        /* The code is 0 when the user simply cancelled, which needs no message and leaves the
           field as it was. */
        DWORD error = CommDlgExtendedError();
        if (error == FNERR_BUFFERTOOSMALL)
            message("Game path is too big. Try moving the launcher to the game folder and running it from there instead.");
        else if (error != 0)
            message("Failed to set game path. Try moving the launcher to the game folder and running it from there instead.");
    }
    set_slot(window, SLOT_DIALOG_OPEN, 0);
}

/* Acts on the command first, then brings the radio buttons and the path field in line with the
   state. The state is the authority for the mode: the buttons are plain BS_RADIOBUTTON and do not
   check themselves. */
static void on_command(HWND window, HWND control, WORD code) {
    launcher_state *state = (launcher_state *)GetWindowLongPtrA(window, GWLP_USERDATA);
    HWND buttons[2];
    if (!get_slot(window, SLOT_DIALOG_OPEN)) {
        /* Testing control first keeps a command without a control from matching a slot that is
           still empty. */
        if (code == BN_CLICKED && control && control == slot_window(window, SLOT_PLAY)) {
            if (state) {
                /* The state does not follow typing, so the fields are read just before the launch. */
                read_fields(window, state);
                if (!launch_game(state)) message("Failed to launch game!");
            }
        } else if (code == BN_CLICKED && control && control == slot_window(window, SLOT_STEAM_RADIO)) {
            if (state) set_launch_mode(state, 0);
        } else if (code == BN_CLICKED && control && control == slot_window(window, SLOT_EXE_RADIO)) {
            if (state) set_launch_mode(state, 1);
        } else if (code == EN_SETFOCUS && control && control == slot_window(window, SLOT_GAME_PATH)) {
            /* Giving focus to the path field opens the file dialog. */
            choose_game_path(window);
        }
    }
    if (state && get_mode_buttons(window, buttons)) {
        const int index = launch_mode_index(state);
        SendMessageA(buttons[index], BM_SETCHECK, BST_CHECKED, 0);
        SendMessageA(buttons[1 - index], BM_SETCHECK, BST_UNCHECKED, 0);
        EnableWindow(slot_window(window, SLOT_GAME_PATH), index == 1);
        remove_tab_stop(buttons[0]);
        remove_tab_stop(buttons[1]);
    }
}

static HFONT make_font(int height) {
    /* Since px reads g_dpi, the dpi must be known before the window is made. The stock font used
       on failure may later go to DeleteObject like the others, as Windows permits that for stock
       objects. */
    HFONT font = CreateFontA(px(height), 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, "Georgia");
    return font ? font : (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

static void delete_slot_object(HWND window, int slot) {
    HGDIOBJ object = (HGDIOBJ)get_slot(window, slot);
    if (object) DeleteObject(object);
    /* An emptied slot keeps a second call from deleting the object again. */
    set_slot(window, slot, 0);
}

static LRESULT CALLBACK window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_CREATE: {
            const CREATESTRUCTA *create = (const CREATESTRUCTA *)lparam;
            launcher_state *state = (launcher_state *)create->lpCreateParams;
            /* Attached before the controls are made, because on_command and read_fields find the
               state through this pointer. */
            SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)state);
            /* The fonts must come before create_controls, which hands them to the controls. */
            set_slot(window, SLOT_BRUSH, (LONG_PTR)CreateSolidBrush(BACKGROUND_COLOUR));
            set_slot(window, SLOT_TITLE_FONT, (LONG_PTR)make_font(80));
            set_slot(window, SLOT_SERVER_FONT, (LONG_PTR)make_font(40));
            set_slot(window, SLOT_LABEL_FONT, (LONG_PTR)make_font(30));
            /* Returning -1 makes Windows destroy the window, and CreateWindowExA then returns
               NULL. */
            if (!create_controls(window, state)) return -1;
            layout_controls(window);
            return 0;
        }
        case WM_DESTROY:
            /* The child controls still exist at this point, so this is the last chance to read
               them. settings_save runs after the message loop and stores what is read here. */
            read_fields(window, NULL);
            delete_slot_object(window, SLOT_BRUSH);
            delete_slot_object(window, SLOT_TITLE_FONT);
            delete_slot_object(window, SLOT_SERVER_FONT);
            delete_slot_object(window, SLOT_LABEL_FONT);
            if (get_slot(window, SLOT_BACK_DC)) DeleteDC((HDC)get_slot(window, SLOT_BACK_DC));
            delete_slot_object(window, SLOT_BACK_BITMAP);
            PostQuitMessage(0);
            return 0;
        case WM_SIZE:
        case WM_SIZING:
            layout_controls(window);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            RECT client;
            HDC dc, back;
            GetClientRect(window, &client);
            dc = BeginPaint(window, &paint);
            if (dc) {
                /* Drawing goes to the back buffer and reaches the screen in one copy, so
                   half-finished painting is never seen. */
                back = get_back_buffer(window, dc, &client);
                if (back) {
                    paint_window(window, back, &client);
                    BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, back, 0, 0, SRCCOPY);
                }
                /* Needed even when nothing was drawn: EndPaint pairs with BeginPaint and releases
                   its DC. */
                EndPaint(window, &paint);
            }
            return 0;
        }
        case WM_COMMAND:
            on_command(window, (HWND)lparam, HIWORD(wparam));
            return 0;
        default:
            return DefWindowProcA(window, msg, wparam, lparam);
    }
}

/* On failure the window class is unregistered again and state->window is NULL, so the caller has
   only the state to free. */
int create_main_window(launcher_state *state, HINSTANCE instance) {
    WNDCLASSA cls;
    const int width = px(640), height = px(420);
    /* The zeroed class has no background brush, so Windows does not erase the window before each
       paint; paint_window fills the whole client area itself. */
    memset(&cls, 0, sizeof cls);
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = window_proc;
    /* Four bytes per slot, the same factor that get_slot and set_slot use. */
    cls.cbWndExtra = SLOT_COUNT * 4;
    cls.hInstance = instance;
    cls.hIcon = LoadIconA(instance, "icon");
    cls.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    cls.lpszClassName = "launcher_window";
    state->instance = instance;
    state->window_class = RegisterClassA(&cls);
    if (!state->window_class) return 0;
    state->window = CreateWindowExA(0, "launcher_window", "Carvell Online: Direct Connect!", WS_CAPTION | WS_SYSMENU,
                                    (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                    (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, NULL, NULL, instance,
                                    state);
    /* Test hook: fails the way a window whose controls cannot be made fails on Windows,
     * where it is destroyed (posting the quit message) before CreateWindowEx returns. */
    if (state->window && getenv("CARVELL_CONNECT_FAIL_WINDOW")) {
        DestroyWindow(state->window);
        state->window = NULL;
    }
    if (!state->window) {
        UnregisterClassA("launcher_window", instance);
        return 0;
    }
    return 1;
}

void destroy_main_window(launcher_state *state) {
    /* After a normal close the window is already gone and only the handle is left, hence IsWindow.
       The class can be unregistered only once its window no longer exists. */
    if (state->window && IsWindow(state->window)) DestroyWindow(state->window);
    state->window = NULL;
    UnregisterClassA("launcher_window", state->instance);
}

#ifndef CARVELL_CONNECT_NO_WINMAIN
static void read_monitor_dpi(void) {
    HDC screen = GetDC(NULL);
    if (screen) {
        int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        /* A value outside this range is ignored and g_dpi stays at 96. */
        if (dpi >= 96 && dpi <= 960) g_dpi = dpi;
        ReleaseDC(NULL, screen);
    }
}

/* A main window that failed in its creation has already been destroyed and so posted
 * the quit message; a message box would take that as its own end and vanish at once. */
static void drop_pending_quit(void) {
    MSG pending;
    while (PeekMessageW(&pending, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
    launcher_state *state = calloc(1, sizeof *state);
    MSG msg;
    BOOL got;
    int exit_code = 0;
    (void)previous;
    (void)command_line;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    read_monitor_dpi();
    /* The order matters: the settings fill the state before the window is made, because the
       controls take their first text from it. A step that fails keeps the later ones from running. */
    if (!state || !settings_init(state) || !create_main_window(state, instance)) {
        free(state);
        drop_pending_quit();
        message("Failed to setup launcher.");
        return 1;
    }
    ShowWindow(state->window, show);
    UpdateWindow(state->window);
    for (;;) {
        /* GetMessageW returns 0 for the quit message and -1 on failure, so the result cannot be
           treated as a plain truth value. */
        got = GetMessageW(&msg, NULL, 0, 0);
        if (got == 0) {
            exit_code = (int)msg.wParam;
            break;
        }
        if (got == -1) {
            message("An unknown error has occurred.");
            exit_code = 1;
            break;
        }
        /* Handles Tab and the other dialog keys between the fields. A message it has processed
           must not be dispatched a second time. */
        if (state->window && IsDialogMessageW(state->window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    /* If the loop ended on an error the window still exists, and destroying it copies the fields
       into the state. This must therefore come before settings_save, and the state is freed last. */
    destroy_main_window(state);
    settings_save(state);
    free(state);
    return exit_code;
}
#endif
#endif
