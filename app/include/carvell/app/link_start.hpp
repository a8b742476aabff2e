#pragma once
// A start with a join link (carvell://join/...): the launcher's one command-line argument.
// Without one the launcher starts as before. With one it first moves to the folder of the
// list a menu start would use (link_channel::installed_list_folder), then either hands the
// link to the launcher already running on that list and ends without a window, or, being
// the only one, shows the link's dialog at its first frame.
#include <memory>
#include <optional>
#include <string>

struct GLFWwindow;

namespace link_handover {
class Listener;
}

namespace link_start {

// The link the launcher was started with, or nothing. Several arguments are read as one
// text joined by spaces, which the link's reader refuses (a split link says why). With a
// link, the working folder becomes the installed copy's list folder when there is one.
std::optional<std::string> take_arguments(int argc, char** argv);

// Another launcher runs on the list: hands it the link. Nothing when it took it, else
// why not, for the "already open" notice.
std::optional<std::string> hand_over(const std::string& link);

// This launcher runs on the list: opens its channel for links from later starts (only
// when it holds the list's lock: without it another launcher may own the channel), and
// offers its own link (if any) to its first frame.
std::unique_ptr<link_handover::Listener> listen(const std::optional<std::string>& own_link, bool holds_lock);

// In the frame loop, after the events: while a link waits for the dialog the window is
// restored when iconified and brought to the front, so the next frame shows it.
void come_forward(GLFWwindow* window);

}  // namespace link_start
