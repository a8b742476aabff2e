/*
 * Carries a join link from the command line to the launcher that should act on it. take_arguments
 * comes first, as it may change the working folder in which the list is then looked up. After that
 * the link is either sent to the launcher already using the list, or offered in this one by
 * listen.
 */
#include "carvell/app/link_start.hpp"

#include <GLFW/glfw3.h>

#include <filesystem>
#include <system_error>

#include "carvell/core/config_file.hpp"
#include "carvell/core/link_handover.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/link_channel.hpp"
#include "carvell/core/utf8.hpp"

namespace link_start {

namespace {

// A link's launcher works where a menu start would: the list is the same either way.
void move_to_list_folder() {
    const auto folder = link_channel::installed_list_folder();
    if (!folder) return;
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    // Overwrites the error of create_directories; a folder that could not be made fails here too.
    std::filesystem::current_path(*folder, error);
    if (error)
        logger::err("Cannot work in {} for the join link ({}); the list of the folder it was started in is used",
                    utf8::from_path(*folder), error.message());
}

}  // namespace

std::optional<std::string> take_arguments(int argc, char** argv) {
    const auto arguments = link_channel::arguments(argc, argv);
    if (arguments.empty()) return std::nullopt;
    std::string link;
    for (const auto& argument : arguments) link += (link.empty() ? "" : " ") + argument;
    move_to_list_folder();
    return link;
}

// Nothing means delivered; otherwise the text is the reason, for the caller to show.
std::optional<std::string> hand_over(const std::string& link) {
    const auto result = link_handover::send(kConfigFileName, link);
    if (result.sent == link_handover::Sent::Delivered) {
        logger::debug("Handed the join link to the launcher already open on this list");
        return std::nullopt;
    }
    logger::err("The join link could not be handed to the launcher already open on this list: {}", result.reason);
    return result.reason;
}

std::unique_ptr<link_handover::Listener> listen(const std::optional<std::string>& own_link, bool holds_lock) {
    auto listener = holds_lock ? link_handover::Listener::start(kConfigFileName) : nullptr;
    // Offered even without the lock, when no listener runs, so this launcher's own link is not
    // lost.
    if (own_link) link_handover::offer(*own_link);
    return listener;
}

void come_forward(GLFWwindow* window) {
    if (!link_handover::waiting()) return;
    // Restored first, because GLFW expects a window that is not iconified when focusing it.
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) glfwRestoreWindow(window);
    glfwFocusWindow(window);
}

}  // namespace link_start
