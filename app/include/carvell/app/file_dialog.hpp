#pragma once
// The system's dialog for choosing the file the server list is exported to or imported
// from: the common dialog on Windows, the desktop's chooser through the XDG desktop portal
// on Linux. One implementation file per OS. It waits for the player: call it on a worker,
// never on the UI thread. Paths are UTF-8.
#include <string>

namespace file_dialog {

enum class Purpose { Save, Open };

struct Answer {
    enum class Kind {
        Chosen,       // path names the file the player chose
        Cancelled,    // the player closed the dialog
        Unavailable,  // no dialog here: the window asks for a path itself
    } kind = Kind::Unavailable;
    std::string path;
    std::string detail;  // Unavailable: why, for the log
};

// CARVELL_FILE_DIALOG=field in the environment makes every ask Unavailable, so the
// window's own path field is used (tests, and desktops whose chooser misbehaves).
Answer ask(Purpose purpose, const std::string& title, const std::string& suggested_name);

}  // namespace file_dialog
