// The history recorder: a thread of its own between the poller and the database. The
// poller only queues samples (bounded, never waiting on a write); the thread writes them in
// batches, keeps each server's last hour in memory and publishes the series the window
// asked for.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "carvell/core/address.hpp"
#include "carvell/core/history.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/ui_wake.hpp"
#include "history/buckets.hpp"
#include "history/store.hpp"

namespace history {
namespace {

// The servers whose 14 days are kept current, the ones the window asked for last.
constexpr std::size_t kDaysKept = 8;
// Longest key in bytes. learn_key cuts a key to this before comparing it, so a change past the
// limit does not count as a new address.
constexpr std::size_t kKeyLimit = 600;

// Wall-clock time for sample ages and file stamps, unless options.now_ms is set. The write
// interval runs on steady_clock instead, which a changed system clock does not move.
std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// UTC, to the second: 90061000 ms is one day, one hour, one minute and one second after the epoch
// and gives "19700102-010101".
std::string date_stamp(std::int64_t now_ms) {
    const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Measures the calling thread, so the figure is the recorder's only when its own thread calls
// this. Zero where there is no such clock or reading it fails.
double thread_cpu_seconds() {
#if defined(__linux__)
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#else
    return 0;
#endif
}

// All kinds travel in one queue, so a rename or a delete takes effect after the samples queued
// before it and ahead of those queued later.
struct Item {
    enum class Kind { Sample, SetKey, Forget, Request, Flush } kind = Kind::Sample;
    std::uint64_t id = 0;
    std::string key;
    Sample sample;
    std::uint64_t flush_ticket = 0;
};

// What the thread holds for one server id. A new sample sets changed and publish clears it; days
// is filled only for servers the window has asked for.
struct ServerHistory {
    std::string key;
    std::deque<Sample> hour;
    std::vector<Bucket> days;
    bool changed = false;
};

// Shared by the callers and the thread; the thread keeps it alive while it runs, so a
// thread left to finish on its own never touches freed memory.
struct Shared {
    RecorderOptions options;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable flushed;
    std::deque<Item> queue;
    // Counts the samples in queue, so the limit and batch checks need no scan. Both counters
    // change together with the queue under mutex and return to zero when the thread empties it.
    std::size_t queued_samples = 0;
    std::size_t queued_others = 0;  // requests, renames, deletes: written at once
    bool stopping = false;
    bool finished = false;
    // Tickets: flush raises flush_asked and waits for flush_done to reach that number. Equal
    // values mean no flush is waiting.
    std::uint64_t flush_asked = 0;
    std::uint64_t flush_done = 0;
    std::condition_variable ended;

    // Read by stats() without the mutex, so the values of one snapshot can come from slightly
    // different moments.
    std::atomic<std::uint64_t> queued{0}, dropped{0}, written{0}, batches{0}, publishes{0};
    std::atomic<std::int64_t> max_enqueue_ns{0};
    std::atomic<double> cpu_s{0};

    std::int64_t now() const { return options.now_ms ? options.now_ms() : system_now_ms(); }
};

std::mutex g_mutex;  // guards the pointers below, never held across a wait
std::shared_ptr<Shared> g_shared;
std::thread g_thread;
std::string g_notice;
// A default id matches no running thread, so check_not_ui_thread has no effect until
// mark_ui_thread is called.
std::atomic<std::thread::id> g_ui_thread{};
std::function<void()> g_ui_write_hook;

void set_notice(std::string text) {
    std::lock_guard lock(g_mutex);
    g_notice = std::move(text);
}

// A failed exchange reloads seen, so the loop ends when this value is stored or another thread has
// stored one at least as large.
void note_max(std::atomic<std::int64_t>& max, std::int64_t value) {
    std::int64_t seen = max.load();
    while (value > seen && !max.compare_exchange_weak(seen, value)) {
    }
}

void enqueue(Item item, bool urgent) {
    const auto began = std::chrono::steady_clock::now();
    // This copy keeps Shared alive once g_mutex is released, even if stop clears the global in the
    // meantime. With no recorder running the item is simply discarded.
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(g_mutex);
        shared = g_shared;
    }
    if (!shared) return;
    bool ring = urgent;
    {
        std::lock_guard lock(shared->mutex);
        if (item.kind == Item::Kind::Sample) {
            // With a limit of 3 and samples 1, 2 and 3 waiting, a fourth removes 1 and the count
            // goes 3, 2, 3. Other kinds neither count towards the limit nor get dropped.
            if (shared->queued_samples >= shared->options.queue_limit) {
                // The database is stuck: the oldest waiting sample goes.
                auto oldest = std::find_if(shared->queue.begin(), shared->queue.end(),
                                           [](const Item& i) { return i.kind == Item::Kind::Sample; });
                if (oldest != shared->queue.end()) {
                    shared->queue.erase(oldest);
                    --shared->queued_samples;
                    shared->dropped.fetch_add(1);
                }
            }
            ++shared->queued_samples;
            ring = ring || shared->queued_samples >= shared->options.batch_samples;
        } else {
            ++shared->queued_others;
        }
        shared->queue.push_back(std::move(item));
    }
    if (ring) shared->wake.notify_one();
    shared->queued.fetch_add(1);
    note_max(shared->max_enqueue_ns,
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count());
}

// Runs wholly on the recorder thread, so its own members need no lock; only m_shared is touched by
// other threads.
class Recorder {
public:
    explicit Recorder(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void run(std::vector<std::pair<std::uint64_t, std::string>> known) {
        open_store();
        // Needs the open store: learning a server for the first time loads its last hour from
        // there.
        for (auto& [id, key] : known) learn_key(id, std::move(key));
        auto next_write = std::chrono::steady_clock::now() + m_shared->options.batch_interval;
        for (;;) {
            std::deque<Item> items;
            bool stopping = false;
            std::uint64_t flush_ticket = 0;
            bool flushing = false;
            {
                std::unique_lock lock(m_shared->mutex);
                // Sleeps until the next write is due or there is work sooner. The predicate is
                // also checked before sleeping, so a notify sent while the thread was busy writing
                // is not lost.
                m_shared->wake.wait_until(lock, next_write, [&] {
                    return m_shared->stopping || m_shared->flush_asked != m_shared->flush_done ||
                           m_shared->queued_samples >= m_shared->options.batch_samples ||
                           m_shared->queued_others > 0;
                });
                // The swap keeps the lock short; the slow work below then runs without holding up
                // callers that queue more.
                items.swap(m_shared->queue);
                m_shared->queued_samples = 0;
                m_shared->queued_others = 0;
                stopping = m_shared->stopping;
                // Read under the same lock as the swap, so whatever the flushing caller queued
                // earlier is in items. A later flush gets a higher ticket, which brings the loop
                // round again without sleeping.
                flush_ticket = m_shared->flush_asked;
                flushing = flush_ticket != m_shared->flush_done;
            }
            for (Item& item : items) take(std::move(item));
            const auto now = std::chrono::steady_clock::now();
            // An urgent item can wake the loop before a write is due, and samples taken then stay
            // in m_pending. With batch_samples at 100, rounds of 60 and 40 samples therefore add
            // up to a write.
            if (now >= next_write || stopping || m_pending.size() >= m_shared->options.batch_samples ||
                flushing) {
                write_pending();
                publish_changed();
                next_write = now + m_shared->options.batch_interval;
            }
            m_shared->cpu_s.store(thread_cpu_seconds());
            {
                std::lock_guard lock(m_shared->mutex);
                // Raised only after the write and publish above, since this is what releases the
                // callers waiting in flush.
                m_shared->flush_done = std::max(m_shared->flush_done, flush_ticket);
            }
            m_shared->flushed.notify_all();
            // Checked last, so what was queued before stopping is still taken and written in this
            // round.
            if (stopping) break;
        }
        // Releases the store on this thread before finished is set, so a stop that returns true
        // leaves no store open.
        m_store.reset();
    }

private:
    void open_store() {
        auto opened = db::open(m_shared->options.file, date_stamp(m_shared->now()));
        m_store = std::move(opened.store);
        set_notice(std::move(opened.notice));
    }

    void set_aside() {
        auto opened = db::set_aside_and_reopen(std::move(m_store), m_shared->options.file, date_stamp(m_shared->now()));
        m_store = std::move(opened.store);
        set_notice(std::move(opened.notice));
    }

    // Runs a database step; a damaged file is set aside and the step is tried once more on
    // the fresh one.
    template <typename Step>
    void with_store(Step step) {
        // The step may run twice, so a lambda passed here must not move from its captures: the
        // second try needs the same data. Without a store the step is skipped.
        if (!m_store) return;
        if (step(*m_store) != db::Outcome::Damaged) return;
        set_aside();
        if (m_store) step(*m_store);
    }

    void learn_key(std::uint64_t id, std::string key) {
        if (key.size() > kKeyLimit) key.resize(kKeyLimit);
        auto [it, added] = m_servers.try_emplace(id);
        ServerHistory& server = it->second;
        if (!added && server.key == key) return;
        // Pending samples were taken under the old key, so they are written before the rename;
        // written after it, they would land under the old key again.
        if (!added && !server.key.empty()) {
            // An edited address: the history moves along.
            write_pending();
            const std::string from = server.key;
            with_store([&](db::Store& store) { return store.rename(from, key); });
        }
        server.key = std::move(key);
        // Only a new entry reads its hour from the store. After a rename the hour already in
        // memory stays valid.
        if (added && m_store) {
            const auto hour = m_store->hour(server.key, m_shared->now());
            server.hour.assign(hour.begin(), hour.end());
        }
    }

    void take(Item item) {
        switch (item.kind) {
            case Item::Kind::Sample: {
                // Creates the entry or applies a changed key first, so the lookup below finds a
                // server that has its key.
                learn_key(item.id, std::move(item.key));
                ServerHistory& server = m_servers[item.id];
                const Sample sample = math::clamped(item.sample);
                server.hour.push_back(sample);
                math::trim_hour(server.hour, m_shared->now());
                server.changed = true;
                m_pending.push_back(db::Keyed{server.key, sample});
                return;
            }
            case Item::Kind::SetKey:
                learn_key(item.id, std::move(item.key));
                return;
            case Item::Kind::Forget:
                forget(item.id);
                return;
            case Item::Kind::Request:
                answer_request(item.id);
                return;
            case Item::Kind::Flush:
                return;
        }
    }

    void forget(std::uint64_t id) {
        auto it = m_servers.find(id);
        m_wanted.erase(id);
        m_days_kept.remove(id);
        // Repeated although the caller already did it: this thread may have published the server
        // again before reaching the item.
        forget_published(id);
        if (it == m_servers.end()) return;
        write_pending();
        // Copied because erasing the entry destroys its key. The pending samples went out just
        // before, as writing them after the delete would bring the history back.
        const std::string key = it->second.key;
        m_servers.erase(it);
        with_store([&](db::Store& store) { return store.forget(key); });
    }

    void answer_request(std::uint64_t id) {
        auto it = m_servers.find(id);
        if (it == m_servers.end()) return;
        m_wanted.insert(id);
        m_days_kept.remove(id);
        // Removing and then adding at the front keeps each id once, latest request first. A ninth
        // server pushes the last one off the list and frees its days.
        m_days_kept.push_front(id);
        if (m_days_kept.size() > kDaysKept) {
            auto dropped = m_servers.find(m_days_kept.back());
            if (dropped != m_servers.end()) dropped->second.days = {};
            m_days_kept.pop_back();
        }
        write_pending();
        // Reads the store, so the pending samples have to be written first or the newest ones
        // would be absent from the days.
        load_days(it->second);
        it->second.changed = true;
        publish(id, it->second);
        ui_wake::post(ui_wake::kRecords);
    }

    // Without a store the buckets are summed from the hour in memory, so they reach back no
    // further than that.
    void load_days(ServerHistory& server) {
        if (m_store) server.days = m_store->days(server.key, m_shared->now());
        else server.days = math::summarise(std::vector<Sample>(server.hour.begin(), server.hour.end()));
    }

    void write_pending() {
        if (m_pending.empty()) return;
        const auto count = m_pending.size();
        with_store([&](db::Store& store) { return store.write(m_pending, m_shared->now()); });
        // Cleared whatever the store answered, so the batch cannot grow without end while there is
        // no database.
        m_pending.clear();
        m_shared->written.fetch_add(count);
        m_shared->batches.fetch_add(1);
    }

    void publish(std::uint64_t id, ServerHistory& server) {
        auto series = std::make_shared<Series>();
        series->hour.assign(server.hour.begin(), server.hour.end());
        series->days = server.days;
        series->made_at_ms = m_shared->now();
        // The qualified name is needed, as plain publish means this method here. The series holds
        // copies, so readers never touch the thread's own containers.
        history::publish(id, std::move(series));
        server.changed = false;
        m_shared->publishes.fetch_add(1);
    }

    void publish_changed() {
        bool any = false;
        for (std::uint64_t id : m_wanted) {
            auto it = m_servers.find(id);
            if (it == m_servers.end() || !it->second.changed) continue;
            // Reads the days again after run has written the batch. Servers off the list skip this
            // query and are published with what they hold.
            if (std::find(m_days_kept.begin(), m_days_kept.end(), id) != m_days_kept.end()) load_days(it->second);
            publish(id, it->second);
            any = true;
        }
        // One wake per batch at most, seconds apart: never more often than the poller's own.
        if (any) ui_wake::post(ui_wake::kRecords);
    }

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<db::Store> m_store;
    std::unordered_map<std::uint64_t, ServerHistory> m_servers;
    std::unordered_set<std::uint64_t> m_wanted;
    std::list<std::uint64_t> m_days_kept;
    std::vector<db::Keyed> m_pending;
};

}  // namespace

// Brings different spellings of one address to one key, so its history is not split. ABCD::1 with
// port 2302 becomes [abcd::1]:2302; the brackets set the address apart from the port. Text that
// fits no known form, and a port that does not parse, stay as written.
std::string server_key(std::string_view ip, std::string_view port) {
    std::string host;
    if (auto v4 = address::parse_ipv4(ip)) {
        host = std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." + std::to_string((*v4)[2]) + "." +
               std::to_string((*v4)[3]);
    } else {
        host.assign(ip);
        if (address::is_host_name(ip) || address::is_ipv6(ip))
            std::transform(host.begin(), host.end(), host.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (address::is_ipv6(ip) && (host.empty() || host.front() != '[')) host = "[" + host + "]";
    }
    const auto number = address::parse_port(port);
    return host + ":" + (number ? std::to_string(*number) : std::string(port));
}

void start(RecorderOptions options, std::vector<std::pair<std::uint64_t, std::string>> known) {
    // An earlier recorder has to be joined or detached first: assigning to a std::thread that is
    // still joinable terminates the program.
    stop(std::chrono::milliseconds(5000));
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    // With a batch size of 0 the wait condition would hold even for an empty queue, and the loop
    // would spin.
    shared->options.batch_samples = std::max<std::size_t>(1, shared->options.batch_samples);
    shared->options.queue_limit = std::max<std::size_t>(1, shared->options.queue_limit);
    {
        std::lock_guard lock(g_mutex);
        g_shared = shared;
        g_notice.clear();
    }
    // Registered after g_shared is set, so the first request already finds a queue.
    set_request_handler([](std::uint64_t id) { enqueue(Item{Item::Kind::Request, id, {}, {}, 0}, true); });
    g_thread = std::thread([shared, known = std::move(known)]() mutable {
        Recorder(shared).run(std::move(known));
        {
            std::lock_guard lock(shared->mutex);
            shared->finished = true;
        }
        shared->ended.notify_all();
    });
}

bool stop(std::chrono::milliseconds limit) {
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(g_mutex);
        // Taking the pointer out makes later calls to record do nothing and leaves the join to a
        // single caller of stop.
        shared = std::exchange(g_shared, nullptr);
    }
    if (!shared) return true;
    set_request_handler(nullptr);
    bool finished = false;
    {
        std::unique_lock lock(shared->mutex);
        // Set under the mutex the thread's wait uses, so it cannot slip in between the thread's
        // check and its sleep. The timed wait below releases the mutex, which lets the thread
        // drain the queue.
        shared->stopping = true;
        shared->wake.notify_one();
        finished = shared->ended.wait_for(lock, limit, [&] { return shared->finished; });
    }
    if (finished) {
        // Short, since the thread sets finished as nearly its last step.
        g_thread.join();
        return true;
    }
    logger::warn("history: the last write did not finish in time; the launcher ends without waiting for it");
    g_thread.detach();
    return false;
}

bool running() {
    std::lock_guard lock(g_mutex);
    return g_shared != nullptr;
}

void record(std::uint64_t record_id, std::string key, const Sample& sample) {
    enqueue(Item{Item::Kind::Sample, record_id, std::move(key), sample, 0}, false);
}

void set_key(std::uint64_t record_id, std::string key) {
    enqueue(Item{Item::Kind::SetKey, record_id, std::move(key), {}, 0}, true);
}

void forget(std::uint64_t record_id) {
    // Removes the published series at once on the caller's thread; memory and database follow when
    // the queue reaches the item.
    forget_published(record_id);
    enqueue(Item{Item::Kind::Forget, record_id, {}, {}, 0}, true);
}

void flush() {
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(g_mutex);
        shared = g_shared;
    }
    if (!shared) return;
    std::unique_lock lock(shared->mutex);
    // One round can serve several callers: if tickets 5 and 6 are both out when the thread looks,
    // flush_done goes to 6 and releases both.
    const std::uint64_t ticket = ++shared->flush_asked;
    shared->wake.notify_one();
    shared->flushed.wait(lock, [&] { return shared->flush_done >= ticket || shared->finished; });
}

std::string notice() {
    std::lock_guard lock(g_mutex);
    return g_notice;
}

Stats stats() {
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(g_mutex);
        shared = g_shared;
    }
    // The counters live in Shared, so they start from zero with each start and are gone after
    // stop.
    if (!shared) return {};
    Stats out;
    out.queued = shared->queued.load();
    out.dropped = shared->dropped.load();
    out.written = shared->written.load();
    out.batches = shared->batches.load();
    out.publishes = shared->publishes.load();
    out.max_enqueue_ns = shared->max_enqueue_ns.load();
    out.recorder_cpu_s = shared->cpu_s.load();
    return out;
}

void mark_ui_thread() { g_ui_thread.store(std::this_thread::get_id()); }

void set_ui_write_hook(std::function<void()> hook) {
    std::lock_guard lock(g_mutex);
    g_ui_write_hook = std::move(hook);
}

namespace db {
void check_not_ui_thread() {
    if (std::this_thread::get_id() != g_ui_thread.load()) return;
    std::function<void()> hook;
    {
        // The hook is copied out and called without the lock, so it may itself call functions that
        // take g_mutex, such as notice or stats.
        std::lock_guard lock(g_mutex);
        hook = g_ui_write_hook;
    }
    if (hook) hook();
    else logger::err("history: a database write ran on the window's thread");
}
}  // namespace db

}  // namespace history
