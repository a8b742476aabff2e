/*
 * Exports and imports the server list through files, with the system's dialog and the file access
 * on a worker thread so that the window keeps drawing. A job goes from start through run, which
 * leaves one outcome behind the mutex and wakes the window. On the UI thread, draw takes that
 * outcome and turns it into a path field, a message or the imported text for its caller. Where no
 * system dialog exists, the job comes back in the outcome and the path field starts it again with
 * a path. A new job is refused until draw has taken the last outcome.
 */
#include "carvell/app/list_files.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "carvell/app/file_dialog.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/keys.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/core/list_file.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/ui_wake.hpp"

namespace list_files {

namespace {

using file_dialog::Purpose;

constexpr const char* kSuggestedName = "carvell-servers.json";

// Moves to the worker and, when a path is still needed, back to the UI thread with its document
// intact.
struct Job {
    Purpose purpose = Purpose::Save;
    std::string document;  // Save: what is written
    std::size_t servers = 0;
    std::string path;      // empty: the system's dialog asks for it
};

struct Outcome {
    // Cancelled is the default, so run can return an untouched Outcome when the player closes the
    // dialog, and draw then shows nothing.
    enum class Kind { NeedsPath, Cancelled, Written, Read, Failed } kind = Kind::Cancelled;
    Job job;
    std::string text;     // Read: the file's text
    std::string message;  // Written, Failed: what the window says
};

// The worker's outcome, waiting for the UI thread; guarded by g_outcome_mutex.
std::mutex g_outcome_mutex;
std::optional<Outcome> g_outcome;
// Set by start and cleared by the worker once its outcome is stored.
std::atomic<bool> g_busy{false};

// The one worker. At exit a finished one is joined; one still in a dialog the player left
// open is let go, as the process ends anyway.
struct Worker {
    std::thread thread;
    ~Worker() {
        // Not joinable means no job was ever started. A joinable std::thread has to be joined or
        // detached here, or its destructor ends the process through std::terminate.
        if (!thread.joinable()) return;
        if (g_busy) thread.detach();
        else thread.join();
    }
} g_worker;

std::string title(Purpose purpose) { return purpose == Purpose::Save ? "Export server list" : "Import server list"; }

std::string servers_text(std::size_t servers) {
    return std::to_string(servers) + (servers == 1 ? " server" : " servers");
}

// On the worker: the dialog when no path is known, then the file.
Outcome run(Job job) {
    Outcome out;
    if (job.path.empty()) {
        const file_dialog::Answer answer = file_dialog::ask(job.purpose, title(job.purpose), kSuggestedName);
        if (answer.kind == file_dialog::Answer::Kind::Unavailable) {
            logger::debug("No file dialog ({}): the window asks for the path", answer.detail);
            out.kind = Outcome::Kind::NeedsPath;
            // Handed back before anything is cleared, so the path field can start the same export
            // again.
            out.job = std::move(job);
            return out;
        }
        if (answer.kind == file_dialog::Answer::Kind::Cancelled) return out;
        job.path = answer.path;
    }
    if (job.purpose == Purpose::Save) {
        // An error converts to true and holds the message to show; none means the file was
        // written.
        const auto error = list_file::write(job.path, job.document);
        out.kind = error ? Outcome::Kind::Failed : Outcome::Kind::Written;
        out.message = error ? *error : "Exported " + servers_text(job.servers) + " to " + job.path + ".";
    } else {
        list_file::Read read = list_file::read(job.path);
        out.kind = read.error.empty() ? Outcome::Kind::Read : Outcome::Kind::Failed;
        out.text = std::move(read.text);
        out.message = std::move(read.error);
    }
    // The document has had its use by now; the path field needs it back only on the NeedsPath
    // return above.
    job.document.clear();
    out.job = std::move(job);
    return out;
}

bool outcome_pending() {
    std::lock_guard lock(g_outcome_mutex);
    return g_outcome.has_value();
}

// One job at a time, and not before the last one's outcome was taken.
void start(Job job) {
    // The order matters: a waiting outcome returns before exchange runs. Otherwise g_busy would be
    // set with no worker to clear it. A job refused here is dropped.
    if (outcome_pending() || g_busy.exchange(true)) return;
    // Assigning to a thread that is still joinable would end the program. The wait is short, as
    // only the wake-up can remain after g_busy is cleared.
    if (g_worker.thread.joinable()) g_worker.thread.join();  // done: it cleared g_busy last
    // Without mutable the captured job would be const, and std::move would copy the whole
    // document.
    g_worker.thread = std::thread([job = std::move(job)]() mutable {
        Outcome outcome = run(std::move(job));
        {
            std::lock_guard lock(g_outcome_mutex);
            g_outcome = std::move(outcome);
        }
        // Cleared only after the outcome is stored, so a new job cannot begin in between and
        // compete for the one slot.
        g_busy = false;
        ui_wake::post(ui_wake::kRequest);  // the resting window draws the outcome
    });
}

std::optional<Outcome> take_outcome() {
    std::lock_guard lock(g_outcome_mutex);
    std::optional<Outcome> out = std::move(g_outcome);
    // A moved-from optional still holds a value. Without the reset, outcome_pending would stay
    // true and start would refuse each later job.
    g_outcome.reset();
    return out;
}

// The in-window path field, where the system has no file dialog.
struct PathField {
    bool open = false;
    Job job;
    // Not cleared on closing, so the field opens again with the last path typed.
    std::string path;
} g_field;

// What the last export or import came to, until the player closes it.
struct Message {
    bool open = false;
    bool failed = false;
    std::string text;
} g_message;

void path_field() {
    const char* popup = g_field.job.purpose == Purpose::Save ? "Export server list###list_file_path"
                                                             : "Import server list###list_file_path";
    // Dear ImGui takes the id from the ### part, so this opens the popup under either title.
    // Repeating the call each frame leaves an already open popup as it is.
    if (g_field.open) ImGui::OpenPopup("###list_file_path");
    if (!ImGui::BeginPopupModal(popup, &g_field.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Enter and cancel are ignored in the first frame, so the key press that led here cannot also
    // answer the window.
    const bool appearing = ImGui::IsWindowAppearing();
    ImGui::TextUnformatted(g_field.job.purpose == Purpose::Save ? "Save the list to this file:"
                                                                : "Import servers from this file:");
    if (appearing) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(panel::px(560));
    ImGui::InputTextWithHint("##path", "the file's full path", &g_field.path);
    panel::note_item("list_file/path");
    // An empty path would make run ask for the system's dialog again, so it cannot be confirmed.
    const bool ready = !g_field.path.empty();
    if (!ready) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(g_field.job.purpose == Purpose::Save ? "Save" : "Open", panel::px(120, 0));
    panel::note_item("list_file/confirm");
    if (!ready) ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", panel::px(120, 0));
    panel::note_item("list_file/cancel");
    // Enter does not pass through the disabled button, so ready is tested here as well.
    const bool confirmed = ready && (pressed || (!appearing && panel::enter_pressed()));
    if (confirmed) {
        Job job = std::move(g_field.job);
        job.path = g_field.path;
        start(std::move(job));
    }
    if (confirmed || cancel || (!appearing && panel::cancel_pressed())) {
        ImGui::CloseCurrentPopup();
        // Needed besides CloseCurrentPopup: with the flag still set, the next frame would open the
        // popup again.
        g_field.open = false;
    }
    ImGui::EndPopup();
}

// Works like path_field: the flag opens the popup each frame, and both the flag and the popup are
// closed together.
void message() {
    const char* popup = "Server list file###list_file_message";
    if (g_message.open) ImGui::OpenPopup("###list_file_message");
    if (!ImGui::BeginPopupModal(popup, &g_message.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const bool appearing = ImGui::IsWindowAppearing();
    if (g_message.failed) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.62f, 0.45f, 1.0f));
    // An auto-sized window has no width of its own to wrap at, so a long path or error needs this
    // limit.
    ImGui::PushTextWrapPos(panel::px(560));
    ImGui::TextUnformatted(g_message.text.c_str());
    ImGui::PopTextWrapPos();
    if (g_message.failed) ImGui::PopStyleColor();
    panel::note_item("list_file/message");
    const bool ok = ImGui::Button("OK", panel::px(120, 0));
    panel::note_item("list_file/ok");
    if (ok || (!appearing && (panel::enter_pressed() || panel::cancel_pressed()))) {
        ImGui::CloseCurrentPopup();
        g_message.open = false;
    }
    ImGui::EndPopup();
}

}  // namespace

// The document is complete before the worker starts, so the worker never reads the live server
// list. The count is used only in the closing message.
void start_export(std::string document, std::size_t servers) {
    Job job;
    job.purpose = Purpose::Save;
    job.document = std::move(document);
    job.servers = servers;
    start(std::move(job));
}

void start_import() {
    Job job;
    job.purpose = Purpose::Open;
    start(std::move(job));
}

bool busy() { return g_busy; }

bool outcome_waiting() { return outcome_pending(); }

// Returns text only in the frame that takes a finished import. The outcome is gone afterwards, so
// the caller must use the text then.
std::optional<std::string> draw() {
    std::optional<std::string> text;
    if (std::optional<Outcome> outcome = take_outcome()) {
        switch (outcome->kind) {
            case Outcome::Kind::NeedsPath:
                g_field.open = true;
                g_field.job = std::move(outcome->job);
                break;
            case Outcome::Kind::Written:
            case Outcome::Kind::Failed:
                g_message = {true, outcome->kind == Outcome::Kind::Failed, std::move(outcome->message)};
                break;
            case Outcome::Kind::Read: text = std::move(outcome->text); break;
            case Outcome::Kind::Cancelled: break;
        }
    }
    path_field();
    message();
    return text;
}

// Closes the windows but does not stop a running job, whose outcome still shows at the next draw.
void forget() {
    g_field.open = false;
    g_message.open = false;
}

}  // namespace list_files
