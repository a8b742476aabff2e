// carvell_launcher: start-up, the frame loop and shutdown.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "carvell/app/app.hpp"
#include "carvell/app/link_start.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/session.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/app/watch_alerts.hpp"
#include "carvell/app/window_loop.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/history.hpp"
#include "carvell/core/link_handover.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/console.hpp"
#include "carvell/core/platform/files.hpp"
#include "carvell/core/keyring.hpp"
#include "carvell/core/poller.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"

namespace {
// A poller between two client steps stops within one step; one stuck in a name lookup
// is not waited for beyond this.
constexpr std::chrono::milliseconds kPollerStopLimit{500};
// An unlock prompt may be open: the exit waits this long for the keyring, then keeps the
// passwords it did not take in the file.
constexpr std::chrono::milliseconds kKeyringStopLimit{3000};
// The history's last batch at exit; past it the launcher ends without it.
constexpr std::chrono::milliseconds kHistoryStopLimit{2000};
constexpr const char* kInUseTitle = "Carvell Online is already open";
constexpr const char* kInUseText =
    "Another Carvell Online launcher is already open with the server list in this folder "
    "(launcher.config.json). Use that window.\n\nThis one closes without saving anything, so "
    "neither of them loses a server the other added.";

// One frame of the notice a second launcher shows instead of the list: the usual
// background, and the notice in the middle (and why a link was not handed over, when
// one was). True when the player closed it.
bool draw_in_use_notice(GLFWwindow* window, const std::string& link_problem) {
    app::follow_content_scale(window);
    panel::refresh_fonts(ImGui::GetIO());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    background();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = std::min(panel::px(560), viewport->WorkSize.x - panel::px(40));
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                   viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0));
    ImGui::Begin(kInUseTitle, nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::Spacing();
    ImGui::TextWrapped("%s", kInUseText);
    if (!link_problem.empty()) {
        ImGui::Spacing();
        ImGui::TextWrapped("The link you opened could not be handed to it: %s.", link_problem.c_str());
    }
    ImGui::Spacing();
    ImGui::Spacing();
    const bool close = ImGui::Button("Close", ImVec2(-FLT_MIN, 0));
    ImGui::End();
    ImGui::Render();
    int fb_width = 0, fb_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    return close;
}

// A second launcher on the same file says so and ends without writing anything.
int show_in_use_and_exit(const std::string& link_problem = {}) {
    logger::err("Another launcher is already using launcher.config.json in this folder; this one exits without "
                "saving");
    GLFWwindow* window = app::open_window();
    if (window == nullptr) {
        if (!platform::interrupt_requested()) return 1;
        std::fflush(nullptr);
        std::_Exit(1);  // as after the notice; the font worker may still be baking: not waited for
    }
    app::run_frames(window, [window, &link_problem] { return draw_in_use_notice(window, link_problem); });
    app::close_window(window);
    platform::shutdown_finished();
    return 1;
}

// Takes the file for this launcher, and clears what an interrupted save left beside it.
// Nothing when another launcher has it.
std::optional<files::InstanceLock> lock_config_file() {
    auto lock = files::InstanceLock::acquire(kConfigFileName);
    switch (lock.state()) {
        case files::InstanceLock::State::InUse:
            return std::nullopt;
        case files::InstanceLock::State::NotAFile:
            // Nothing is locked or written beside it; reading the list says why it is refused.
            break;
        case files::InstanceLock::State::Unavailable:
            logger::warn("launcher.config.json cannot be locked ({}); a second launcher in this folder would not be "
                         "noticed",
                         lock.reason());
            break;
        case files::InstanceLock::State::Held:
            for (const auto& name : files::remove_stale_temporaries(kConfigFileName))
                logger::warn("Removed {}, left behind by a save that was interrupted", name);
            break;
    }
    return std::optional<files::InstanceLock>(std::move(lock));
}


std::string working_folder() {
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    return error ? std::string(".") : utf8::from_path(folder);
}

// The list lives in the working folder: say so in the window at once when nothing can
// be written there, rather than losing the session's changes at exit.
void check_working_folder() {
    auto problem = files::check_writable_folder(".");
    if (!problem) return;
    while (!problem->empty() && problem->back() == '.') problem->pop_back();
    const std::string folder = working_folder();
    logger::err("The working folder {} cannot be written to ({}); changes will not be saved", folder, *problem);
    const std::string before = app::storage_warning().empty() ? "" : app::storage_warning() + "\n\n";
    app::set_storage_warning(before + "Changes to your server list cannot be saved: the folder " + folder +
                             " cannot be written to (" + *problem +
                             "). Start the launcher from a folder you can write to, such as its Start-menu shortcut.");
}

// Shutdown's save, run once: at the end of the loop, or earlier when the session ends.
struct ExitSave {
    bool done = false;
    bool saved = true;
    void run() {
        if (done) return;
        done = true;
        logger::debug("Saving & exiting...");
        g_exit = true;
        panel::seal_pending_password();  // a password still being typed
        // Passwords still on their way to the keyring are waited for, or kept in the file.
        keyring::stop(kKeyringStopLimit);
        apply_keyring_answers(config());
        saved = write_config_at_exit(config());
    }
};

void report_failed_save() {
    platform::show_exit_message(
        "Carvell Online", "Your server list could not be saved.\n\nReason: " + config().lastError() + "\nFolder: " +
                              working_folder() + "\n\n" +
                              (config().file_missing() ? "No launcher.config.json was written there."
                                                     : "launcher.config.json there keeps its previous contents."));
}
// CARVELL_LOG_FILE names a file that keeps the log lines too (the Linux start-up script
// sets it when there is no terminal); it rotates, so it cannot grow without end.
std::filesystem::path log_file_from_environment() {
    const char* file = std::getenv("CARVELL_LOG_FILE");
    return file && *file ? utf8::to_path(file) : std::filesystem::path();
}
// The history recorder, for the launcher that holds the folder's lock only. The records'
// addresses are copied under the lock; their keys are made after it.
void start_history() {
    std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> addresses;
    {
        std::lock_guard lock(g_servers_mutex);
        for (const Server& server : g_servers) addresses.push_back({server.id, {server.ip, server.port}});
    }
    std::vector<std::pair<std::uint64_t, std::string>> known;
    for (const auto& [id, address] : addresses) known.emplace_back(id, history::server_key(address.first, address.second));
    history::RecorderOptions options;
    options.file = "launcher.history.sqlite";
    history::mark_ui_thread();
    history::start(std::move(options), std::move(known));
}
}  // namespace

int main(int argc, char** argv) {
    platform::use_utf8_console();
    logger::init("MAIN", log_file_from_environment());
    platform::install_interrupt_handler();
    const auto link = link_start::take_arguments(argc, argv);

    // Held until the process ends, so the save at exit is this launcher's alone.
    auto config_lock = lock_config_file();
    if (!config_lock) {
        if (!link) return show_in_use_and_exit();
        const auto problem = link_start::hand_over(*link);
        return problem ? show_in_use_and_exit(*problem) : 0;
    }
    auto link_listener = link_start::listen(link, config_lock->state() == files::InstanceLock::State::Held);
    // Someone may remove the lock file while this launcher runs, and a second one then
    // takes a new lock of the same name: the save at exit must not overwrite its work.
    config().set_save_check([&config_lock] { return config_lock->lost(); });

    GLFWwindow* window = app::open_window();
    if (window == nullptr) {
        if (!platform::interrupt_requested()) return 1;
        // Ended before the list was read: nothing to save. The font worker may still be
        // baking; the process does not wait for it.
        link_listener.reset();
        config_lock.reset();
        std::fflush(nullptr);
        std::_Exit(0);
    }

    keyring::start();
    logger::debug("Reading config file...");
    g_selected_server_index = read_config_into_state(config());
    if (platform::interrupt_requested()) {
        // Ended while the list was read: nothing was changed, so nothing is written.
        keyring::stop(std::chrono::milliseconds(0));
        app::close_window(window);
        return 0;
    }
    app::set_storage_warning(config_note(config()));
    check_working_folder();
    ExitSave exit_save;
    platform::on_session_end(window, [&] {
        exit_save.run();
        platform::shutdown_finished();
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    });

    // Calls for watched servers, sent from a worker of their own.
    watch_alerts::start();
    // Without the folder's lock another launcher could be writing the history too.
    if (config_lock->state() == files::InstanceLock::State::Held) start_history();
    else logger::warn("history: not kept, the folder's lock is not held");
    logger::debug("Starting Kiv request thread...");
    PollerThread poller(request_kiv_lists);
    logger::debug("Entering main render loop...");

    app::run_frames(
        window,
        [window] {
            app::draw_frame(window);
            return false;
        },
        // A link that arrives brings the window back, minimised or not, for its dialog.
        [window] { link_start::come_forward(window); });

    const bool ending_session = exit_save.done;
    exit_save.run();
    wake_poller();
    const bool saved = exit_save.saved;
    const bool poller_finished = poller.finishWithin(kPollerStopLimit);
    watch_alerts::stop();
    desktop_notify::close();
    history::stop(kHistoryStopLimit);
    link_listener.reset();
    app::close_window(window);
    // At a session's end nobody would see a message box, and it would hold up the end.
    if (!saved && !ending_session) report_failed_save();
    platform::shutdown_finished();
    if (!poller_finished) {
        // The file is written; the detached poller may still wake up inside the globals,
        // so end without destroying them.
        std::fflush(nullptr);
        std::_Exit(saved ? 0 : 1);
    }
    return saved ? 0 : 1;
}
