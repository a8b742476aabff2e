// A watched server's call reaching the desktop: on Linux a real notification over a
// private session bus to a stand-in service (fake_notifications.py, run by ctest under
// dbus-run-session), and the banner when the bus has no service; on Windows the
// notification area's call through a stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "carvell/app/desktop_notify.hpp"
#include "carvell/app/watch_alerts.hpp"
#include "carvell/core/config.hpp"
#include "test_paths.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

using namespace std::chrono_literals;

#ifndef _WIN32

// Leaves join unset, so the event asks for a notification only. The name is the part the tests
// look for: "Lighthouse" has to come out as "Lighthouse is online".
watch::Event came_online(const std::string& name) {
    watch::Event event;
    event.id = 1;
    event.kind = watch::EventKind::CameOnline;
    event.notify = true;
    event.name = name;
    event.ip = "127.0.0.1";
    event.port = "17017";
    return event;
}

// Waits, with a generous limit, for the condition; true when it held.
template <typename F>
bool eventually(F condition) {
    // 3000 polls with 10 ms between them give the worker at least 30 seconds.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return condition();
}

// Null when the variable is not set, which the Service tests take as the sign to skip.
const char* service_dir() { return std::getenv("FAKE_NOTIFY_DIR"); }

// Expects exactly one recorded call, so it has to run before anything else sends to the same
// service; the next test counts from a baseline instead.
TEST(Service, ANotificationReachesTheService) {
    if (!service_dir()) GTEST_SKIP() << "runs under fake_notifications.py";
    const std::filesystem::path calls = std::filesystem::path(service_dir()) / "calls";
    // The two escaped bytes are one UTF-8 character, so this also shows that text beyond ASCII
    // arrives unchanged.
    const desktop_notify::Outcome outcome = desktop_notify::send({"Harbour \xc3\xa5 is online", "The server is up again."});
    ASSERT_TRUE(outcome.shown) << outcome.why;
    const std::vector<std::string> lines = read_lines(calls);
    ASSERT_EQ(lines.size(), 1u);
    const json call = json::parse(lines[0]);
    EXPECT_EQ(call["summary"], "Harbour \xc3\xa5 is online");
    EXPECT_EQ(call["body"], "The server is up again.");
    EXPECT_EQ(call["app_name"], "Carvell Online");
}

TEST(Service, AnEventIsSentOnceFromTheWorkerWithoutABanner) {
    if (!service_dir()) GTEST_SKIP() << "runs under fake_notifications.py";
    const std::filesystem::path calls = std::filesystem::path(service_dir()) / "calls";
    const std::size_t before = read_lines(calls).size();
    // Discards news left from before, so that the attention and banners seen below come from this
    // event.
    watch_alerts::take();
    watch_alerts::start();
    watch_alerts::post(came_online("Lighthouse"));
    bool attention = false;
    std::vector<std::string> banners;
    // Each poll adds to what earlier polls saw, so a banner that came before the attention flag
    // still fails the check at the end.
    ASSERT_TRUE(eventually([&] {
        auto news = watch_alerts::take();
        attention = attention || news.attention;
        banners.insert(banners.end(), news.banners.begin(), news.banners.end());
        return attention;
    }));
    watch_alerts::stop();
    const std::vector<std::string> lines = read_lines(calls);
    // Counted from the baseline: with one call already in the file, two lines are expected now.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(json::parse(lines.back())["summary"], "Lighthouse is online");
    EXPECT_TRUE(banners.empty());
}

// Has no skip of its own: it needs a session where send() fails, and with a working notification
// service the first expectation would not hold.
TEST(NoService, TheWindowGetsABannerInstead) {
    const desktop_notify::Outcome outcome = desktop_notify::send({"t", "b"});
    EXPECT_FALSE(outcome.shown);
    EXPECT_FALSE(outcome.why.empty());
    watch_alerts::take();
    watch_alerts::start();
    watch_alerts::post(came_online("Lighthouse"));
    std::vector<std::string> banners;
    ASSERT_TRUE(eventually([&] {
        auto news = watch_alerts::take();
        banners.insert(banners.end(), news.banners.begin(), news.banners.end());
        return !banners.empty();
    }));
    watch_alerts::stop();
    ASSERT_EQ(banners.size(), 1u);
    // A banner is one line, so the title and the body are joined with a colon.
    EXPECT_EQ(banners[0], "Lighthouse is online: The server is up again.");
}

#else

// Holds copies of the texts, because the structure behind the pointer need not outlive the call.
struct ShellCall {
    unsigned long message;
    UINT flags;
    std::wstring title, text;
};
// At namespace scope because stand_in is a plain function and can't capture a local.
std::vector<ShellCall> g_calls;

// Reads the data as the wide structure, so the texts are recorded as UTF-16. Returning 1 reports
// success, as the real call's TRUE does.
int stand_in(unsigned long message, void* data) {
    const auto* icon = static_cast<const NOTIFYICONDATAW*>(data);
    g_calls.push_back({message, icon->uFlags, icon->szInfoTitle, icon->szInfo});
    return 1;
}

// Two notifications and a close make four calls: add, modify, modify, delete. The icon is added
// without being counted on for the text, which is checked on the modify that follows.
TEST(Shell, TheNotificationAreaIsAskedForABalloonInUtf16) {
    g_calls.clear();
    desktop_notify::set_shell_notify(stand_in);
    const desktop_notify::Outcome first = desktop_notify::send({"Harbour \xc3\xa5 is online", "The server is up again."});
    const desktop_notify::Outcome second = desktop_notify::send({"A slot is free on x", "Room."});
    desktop_notify::close();
    desktop_notify::set_shell_notify(nullptr);
    EXPECT_TRUE(first.shown) << first.why;
    EXPECT_TRUE(second.shown) << second.why;
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].message, static_cast<unsigned long>(NIM_ADD));
    EXPECT_EQ(g_calls[1].message, static_cast<unsigned long>(NIM_MODIFY));
    EXPECT_TRUE(g_calls[1].flags & NIF_INFO);
    EXPECT_EQ(g_calls[1].title, L"Harbour \u00e5 is online");
    EXPECT_EQ(g_calls[1].text, L"The server is up again.");
    EXPECT_EQ(g_calls[2].message, static_cast<unsigned long>(NIM_MODIFY)) << "the icon is added once";
    EXPECT_EQ(g_calls[3].message, static_cast<unsigned long>(NIM_DELETE));
}

TEST(Shell, ARefusingNotificationAreaIsNoNotification) {
    desktop_notify::set_shell_notify([](unsigned long, void*) { return 0; });
    const desktop_notify::Outcome outcome = desktop_notify::send({"t", "b"});
    desktop_notify::close();
    desktop_notify::set_shell_notify(nullptr);
    EXPECT_FALSE(outcome.shown);
    EXPECT_FALSE(outcome.why.empty());
}

#endif

}  // namespace
