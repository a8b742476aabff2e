#pragma once
// The keyring worker: saves, reads and deletes server passwords in the desktop's keyring
// on its own thread, since every call may block (D-Bus, an unlock prompt). The UI thread
// hands it jobs (a queue push, never a wait) and takes the answers at its next frame
// (config_file.hpp's apply_keyring_answers); each answer wakes the window.
//
// The configuration file keeps only a reference per login (its account's "keyring"
// member, random hex); an older launcher ignores that member and finds an empty password.
// Until the worker is started (Windows, the core's tests) the passwords stay in the file.
#include <chrono>
#include <string>
#include <vector>

namespace keyring {

// The login a job is about; ip and port find the record and its entry again.
struct Login {
    std::string ref;
    std::string name;
    std::string ip;
    std::string port;
    std::string username;
};

enum class Job { Store, Load, Erase };
enum class Outcome { Done, NotFound, Unavailable, Refused };

struct Answer {
    Job job = Job::Store;
    Login login;
    std::string password;  // what was stored, or what was read
    Outcome outcome = Outcome::Unavailable;
    std::string why;
};

// Starts the worker where the system can have a keyring; false (and nothing started) elsewhere.
bool start();
bool running();
// Ends the worker: the job in hand is waited for up to limit (a locked keyring's prompt may
// never end; then the thread is left behind). The answers that came, and the stores it
// never did (as Unavailable, so their passwords can go to the file), are taken with
// take_answers afterwards.
void stop(std::chrono::milliseconds limit);

// The item's label in the player's keyring manager: "Carvell Online: <name> (<ip>:<port>)".
std::string label(const Login& login);
// A new random reference (32 hex digits); is_reference tells one from anything else.
std::string new_reference();
bool is_reference(const std::string& text);

// Queue pushes, cheap enough under g_servers_mutex. A newer store of the same reference
// replaces one still waiting.
void store(Login login, std::string password);
void load(Login login);
void erase(Login login);

std::vector<Answer> take_answers();

}  // namespace keyring
