// Desktop notifications through the notification area: a balloon (NIF_INFO) on an icon of
// the launcher's own, added at the first send and removed at exit.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "carvell/app/desktop_notify.hpp"
#include "carvell/core/utf8.hpp"

namespace desktop_notify {

namespace {

constexpr UINT kIconId = 1;

int system_notify(unsigned long message, void* data) {
    return Shell_NotifyIconW(static_cast<DWORD>(message), static_cast<NOTIFYICONDATAW*>(data));
}

std::mutex g_mutex;
ShellNotify g_notify = system_notify;
HWND g_owner = nullptr;  // a message-only window owning the icon; ends with the process
bool g_icon_added = false;

HWND owner_window() {
    if (g_owner) return g_owner;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"CarvellNotifyOwner";
    RegisterClassW(&window_class);  // fails harmlessly when already registered
    g_owner = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              window_class.hInstance, nullptr);
    return g_owner;
}

// The text as the fixed field takes it: cut at a character, never mid-pair.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], const std::string& text) {
    std::wstring wide = utf8::widen(text);
    std::size_t length = std::min(wide.size(), N - 1);
    if (length > 0 && length < wide.size() && wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) --length;
    std::copy_n(wide.begin(), length, field);
    field[length] = L'\0';
}

NOTIFYICONDATAW icon_data() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = owner_window();
    data.uID = kIconId;
    return data;
}

}  // namespace

void set_shell_notify(ShellNotify call) {
    std::lock_guard lock(g_mutex);
    g_notify = call ? call : system_notify;
}

Outcome send(const Message& message) {
    std::lock_guard lock(g_mutex);
    NOTIFYICONDATAW data = icon_data();
    if (!g_icon_added) {
        data.uFlags = NIF_ICON | NIF_TIP;
        data.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"GLFW_ICON");
        if (!data.hIcon) data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        copy_text(data.szTip, "Carvell Online");
        if (!g_notify(NIM_ADD, &data)) return Outcome{false, "the notification area took no icon"};
        g_icon_added = true;
    }
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_text(data.szInfoTitle, message.title);
    copy_text(data.szInfo, message.body);
    if (!g_notify(NIM_MODIFY, &data)) return Outcome{false, "the notification area showed nothing"};
    return Outcome{true, {}};
}

void close() {
    std::lock_guard lock(g_mutex);
    if (g_icon_added) {
        NOTIFYICONDATAW data = icon_data();
        g_notify(NIM_DELETE, &data);
        g_icon_added = false;
    }
}

}  // namespace desktop_notify
