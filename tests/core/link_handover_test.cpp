// The channel between launchers, with a real listener thread and real clients (a Unix
// socket on Linux, a named pipe under Wine), each test on a list in a folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "carvell/core/link_handover.hpp"
#include "carvell/core/ui_wake.hpp"
#include "carvell/core/platform/link_channel.hpp"
#include "carvell/core/utf8.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of this test alone, with the list's file in it.
struct ListFolder {
    fs::path folder;
    std::string list;
    ListFolder() {
        std::random_device random;
        folder = fs::temp_directory_path() / ("carvell-handover-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder);
        list = utf8::from_path(folder / "launcher.config.json");
    }
    ~ListFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The link the listener handed to the window, waited for generously.
std::optional<std::string> wait_for_link() {
    for (int i = 0; i < 1000 && !link_handover::waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return link_handover::take();
}

std::optional<std::string> raw_exchange(const std::string& list, const std::string& message, std::string& error) {
    return link_channel::exchange(link_handover::list_identity(list), message,
                                  std::chrono::steady_clock::now() + std::chrono::seconds(10), error);
}

TEST(LinkHandover, MessagesTakeOneLinkOfAtMost2KB) {
    struct Case {
        std::string bytes;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {"carvell://join/127.0.0.1\n", "carvell://join/127.0.0.1"},
        {"carvell://join/127.0.0.1", "carvell://join/127.0.0.1"},
        {"carvell://join/127.0.0.1\r\n", "carvell://join/127.0.0.1"},
        // The window refuses it with its reason: the player meant it as a link.
        {"CARVELL://join/user@127.0.0.1\n", "CARVELL://join/user@127.0.0.1"},
        {"carvell://join/a\ncarvell://join/b\n", std::nullopt},
        {"carvell://join/" + std::string(2100, 'a') + "\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"GET / HTTP/1.1\r\n", std::nullopt},
        {std::string("\0\0\0\0", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto message = link_handover::read_message(c.bytes);
        EXPECT_EQ(message.link, c.link) << c.bytes.substr(0, 40);
        EXPECT_EQ(message.dropped.empty(), c.link.has_value());
    }
}

TEST(LinkHandover, ASecondLauncherHandsItsLinkToTheRunningOne) {
    ListFolder folder;
    link_handover::take();
    auto listener = link_handover::Listener::start(folder.list);
    ASSERT_TRUE(listener);
    const auto sent = link_handover::send(folder.list, "carvell://join/127.0.0.1:17020?name=Harbour");
    EXPECT_EQ(sent.sent, link_handover::Sent::Delivered) << sent.reason;
    EXPECT_EQ(wait_for_link(), "carvell://join/127.0.0.1:17020?name=Harbour");
    // The next one too: one link per connection, any number of connections.
    EXPECT_EQ(link_handover::send(folder.list, "carvell://join/127.0.0.2").sent, link_handover::Sent::Delivered);
    EXPECT_EQ(wait_for_link(), "carvell://join/127.0.0.2");
}

TEST(LinkHandover, AnythingElseIsDroppedAndTheChannelGoesOn) {
    ListFolder folder;
    link_handover::take();
    auto listener = link_handover::Listener::start(folder.list);
    ASSERT_TRUE(listener);
    const std::string dropped[] = {
        "carvell://join/a\ncarvell://join/b\n",
        "carvell://join/" + std::string(4096, 'a') + "\n",
        "not a link\n",
        std::string(100000, 'x'),
    };
    for (const auto& message : dropped) {
        std::string error;
        const auto answer = raw_exchange(folder.list, message, error);
        // A flood may be cut off before its answer; either way nothing reaches the window.
        if (answer) {
            EXPECT_EQ(*answer, "NO");
        }
        EXPECT_FALSE(link_handover::waiting());
    }
    EXPECT_EQ(link_handover::send(folder.list, "carvell://join/127.0.0.3").sent, link_handover::Sent::Delivered);
    EXPECT_EQ(wait_for_link(), "carvell://join/127.0.0.3");
    // Past 2 KB the sender does not try.
    EXPECT_EQ(link_handover::send(folder.list, "carvell://join/" + std::string(3000, 'a')).sent,
              link_handover::Sent::Refused);
}

TEST(LinkHandover, EachListHasItsOwnChannel) {
    ListFolder first, second;
    link_handover::take();
    auto listener = link_handover::Listener::start(first.list);
    ASSERT_TRUE(listener);
    std::string error;
    const auto answer = link_channel::exchange(link_handover::list_identity(second.list), "carvell://join/127.0.0.1\n",
                                               std::chrono::steady_clock::now() + std::chrono::milliseconds(300), error);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(link_handover::waiting());
}

TEST(LinkHandover, AStoppedListenerLeavesNoChannel) {
    ListFolder folder;
    link_handover::take();
    link_handover::Listener::start(folder.list).reset();
    std::string error;
    const auto answer = link_channel::exchange(link_handover::list_identity(folder.list), "carvell://join/127.0.0.1\n",
                                               std::chrono::steady_clock::now() + std::chrono::milliseconds(300), error);
    EXPECT_FALSE(answer);
    // A new launcher on the list takes the channel again.
    auto listener = link_handover::Listener::start(folder.list);
    ASSERT_TRUE(listener);
    EXPECT_EQ(link_handover::send(folder.list, "carvell://join/127.0.0.4").sent, link_handover::Sent::Delivered);
    EXPECT_EQ(wait_for_link(), "carvell://join/127.0.0.4");
}

TEST(LinkHandover, TheWindowIsWokenWhenALinkArrives) {
    link_handover::take();
    ui_wake::take();
    link_handover::offer("carvell://join/127.0.0.1");
    EXPECT_NE(ui_wake::take().reasons & ui_wake::kRequest, 0u);
    EXPECT_TRUE(link_handover::waiting());
    EXPECT_EQ(link_handover::take(), "carvell://join/127.0.0.1");
    EXPECT_FALSE(link_handover::take());
}

}  // namespace
