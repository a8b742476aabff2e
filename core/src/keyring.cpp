#include "carvell/core/keyring.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "carvell/core/platform/secret_service.hpp"
#include "carvell/core/ui_wake.hpp"
#include "carvell/core/utf8.hpp"

namespace keyring {

namespace {

struct Request {
    Job job;
    Login login;
    std::string password;
};

// Shared with the worker; a leftover worker (stop's limit passed) keeps it alive.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Request> queue;
    std::vector<Answer> answers;
    bool stopping = false;
    bool busy = false;
};

std::shared_ptr<Shared> g_shared;  // UI thread only: set by start, kept after stop
bool g_stopped = false;

// D-Bus takes valid UTF-8 only, and a hand-edited file can hold anything: what names the
// item is made valid and kept short (the reference alone finds it).
std::string item_text(const std::string& text) {
    constexpr std::size_t kMaxBytes = 200;
    return utf8::replace_invalid(std::string_view(text).substr(0, kMaxBytes));
}

Outcome outcome_of(platform::secrets::Answer answer) {
    switch (answer) {
        case platform::secrets::Answer::Ok: return Outcome::Done;
        case platform::secrets::Answer::NotFound: return Outcome::NotFound;
        case platform::secrets::Answer::Unavailable: return Outcome::Unavailable;
        case platform::secrets::Answer::Refused: break;
    }
    return Outcome::Refused;
}

Answer carry_out(Request request) {
    Answer answer;
    answer.job = request.job;
    answer.login = std::move(request.login);
    platform::secrets::Answer result = platform::secrets::Answer::Unavailable;
    switch (request.job) {
        case Job::Store: {
            const platform::secrets::Item item{item_text(label(answer.login)), answer.login.ref,
                                               item_text(answer.login.ip + ":" + answer.login.port),
                                               item_text(answer.login.username)};
            // An item under an older user name would stay beside the new one: the reference
            // names one item only. When the store then fails, the answer carries the password
            // back for the file, so nothing is lost.
            std::string ignored;
            platform::secrets::remove(answer.login.ref, ignored);
            result = platform::secrets::store(item, request.password, answer.why);
            answer.password = std::move(request.password);
            break;
        }
        case Job::Load: result = platform::secrets::lookup(answer.login.ref, answer.password, answer.why); break;
        case Job::Erase: result = platform::secrets::remove(answer.login.ref, answer.why); break;
    }
    answer.outcome = outcome_of(result);
    return answer;
}

void work(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        if (shared->queue.empty()) break;  // stopping, nothing left
        if (shared->stopping && shared->queue.front().job != Job::Store) {
            shared->queue.pop_front();  // reads and deletes are not worth holding up the exit
            continue;
        }
        Request request = std::move(shared->queue.front());
        shared->queue.pop_front();
        shared->busy = true;
        lock.unlock();
        Answer answer = carry_out(std::move(request));
        lock.lock();
        shared->busy = false;
        shared->answers.push_back(std::move(answer));
        ui_wake::post(ui_wake::kRecords);
        shared->idle.notify_all();
    }
    shared->idle.notify_all();
}

void push(Request request) {
    if (!g_shared || g_stopped) return;
    {
        std::lock_guard lock(g_shared->mutex);
        if (request.job == Job::Store) {
            // Typing sends one store per key: only the newest of a login's waiting ones matters.
            auto same = std::find_if(g_shared->queue.begin(), g_shared->queue.end(), [&](const Request& queued) {
                return queued.job == Job::Store && queued.login.ref == request.login.ref;
            });
            if (same != g_shared->queue.end()) {
                *same = std::move(request);
                return;
            }
        }
        g_shared->queue.push_back(std::move(request));
    }
    g_shared->wake.notify_one();
}

}  // namespace

bool start() {
    if (g_shared) return !g_stopped;
    if (!platform::secrets::supported()) return false;
    g_shared = std::make_shared<Shared>();
    std::thread(work, g_shared).detach();
    return true;
}

bool running() { return g_shared != nullptr && !g_stopped; }

void stop(std::chrono::milliseconds limit) {
    if (!g_shared || g_stopped) return;
    g_stopped = true;
    std::unique_lock lock(g_shared->mutex);
    g_shared->stopping = true;
    g_shared->wake.notify_all();
    const bool drained = g_shared->idle.wait_for(lock, limit, [&] {
        return !g_shared->busy && std::none_of(g_shared->queue.begin(), g_shared->queue.end(),
                                               [](const Request& r) { return r.job == Job::Store; });
    });
    if (drained) return;
    // Stores the worker did not reach are answered here, so their passwords go to the file.
    for (Request& request : g_shared->queue) {
        if (request.job != Job::Store) continue;
        Answer answer;
        answer.job = Job::Store;
        answer.login = std::move(request.login);
        answer.password = std::move(request.password);
        answer.why = "the keyring did not answer in time";
        g_shared->answers.push_back(std::move(answer));
    }
    g_shared->queue.clear();
}

std::string label(const Login& login) {
    constexpr std::size_t kMaxNameBytes = 100;
    return "Carvell Online: " + utf8::replace_invalid(std::string_view(login.name).substr(0, kMaxNameBytes)) + " (" +
           login.ip + ":" + login.port + ")";
}

std::string new_reference() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string ref;
    for (int i = 0; i < 32; ++i) ref.push_back(kHex[device() & 15u]);
    return ref;
}

bool is_reference(const std::string& text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void store(Login login, std::string password) { push(Request{Job::Store, std::move(login), std::move(password)}); }
void load(Login login) { push(Request{Job::Load, std::move(login), {}}); }
void erase(Login login) { push(Request{Job::Erase, std::move(login), {}}); }

std::vector<Answer> take_answers() {
    if (!g_shared) return {};
    std::lock_guard lock(g_shared->mutex);
    std::vector<Answer> taken;
    taken.swap(g_shared->answers);
    return taken;
}

}  // namespace keyring
