// The common file dialog (GetSaveFileNameW / GetOpenFileNameW), asked from a worker thread
// with no owner window: the launcher's window goes on drawing while it is open.
#include "carvell/app/file_dialog.hpp"

#include <windows.h>
#include <commdlg.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "carvell/core/utf8.hpp"

namespace file_dialog {

namespace {

// Long enough for a long path (\\?\ form excluded): the dialog says so when one is longer.
constexpr DWORD kPathChars = 32768;

}  // namespace

Answer ask(Purpose purpose, const std::string& title, const std::string& suggested_name) {
    Answer answer;
    const char* forced = std::getenv("CARVELL_FILE_DIALOG");
    if (forced && std::string_view(forced) == "field") {
        answer.detail = "CARVELL_FILE_DIALOG=field";
        return answer;
    }
    // The dialog's shell parts want COM on the calling thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::vector<wchar_t> path(kPathChars, L'\0');
    const std::wstring name = utf8::widen(suggested_name);
    if (purpose == Purpose::Save && name.size() < path.size()) std::copy(name.begin(), name.end(), path.begin());
    const std::wstring wide_title = utf8::widen(title);
    static const wchar_t kFilter[] = L"Server lists (*.json)\0*.json\0Text (*.txt)\0*.txt\0All files\0*.*\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = nullptr;
    dialog.lpstrFilter = kFilter;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathChars;
    dialog.lpstrTitle = wide_title.c_str();
    dialog.lpstrDefExt = L"json";
    dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                   (purpose == Purpose::Save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL chosen = purpose == Purpose::Save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    const DWORD error = chosen ? 0 : CommDlgExtendedError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (chosen) {
        answer.kind = Answer::Kind::Chosen;
        answer.path = utf8::narrow(path.data());
    } else if (error == 0) {
        answer.kind = Answer::Kind::Cancelled;
    } else {
        answer.detail = "the file dialog failed (error " + std::to_string(error) + ")";
    }
    return answer;
}

}  // namespace file_dialog
