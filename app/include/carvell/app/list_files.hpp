#pragma once
// The server list to and from a file: the system's file dialog and the file's reading and
// writing run on a worker; the UI thread starts them, draws the in-window path field where
// there is no dialog, and takes the outcome when the worker wakes the window.
#include <cstddef>
#include <optional>
#include <string>

namespace list_files {

// Saves document (the export of `servers` servers) to a file the player chooses.
void start_export(std::string document, std::size_t servers);
// Reads a file the player chooses; draw() hands its text over for the import's preview.
void start_import();
// A dialog or a file is being worked on: a second start is ignored until it ends.
bool busy();
// The worker has finished: the list's window is to be shown, where draw() takes it.
bool outcome_waiting();
// Draws the path field and the outcome's message while they are open (in the list's
// window). Returns a file's text once, when an import has read it.
std::optional<std::string> draw();
// Closes the path field and the message (a fresh list view); a worker's pending outcome stays.
void forget();

}  // namespace list_files
