// Watching servers in the window: the choices kept in the entry, and the countdown of a
// join that presses PLAY unless cancelled, through the real panels.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "carvell/app/frame_needs.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "carvell/app/watch_alerts.hpp"
#include "carvell/app/watch_ui.hpp"
#include "ui_harness.hpp"

namespace {

using ui_harness::drawn_text;
using ui_harness::without_spaces;

// The countdown and the starting flag are globals that the base fixture doesn't reset, so they are
// cleared both before and after each test.
class WatchUi : public ui_harness::UiTest {
protected:
    void SetUp() override {
        // The base goes first because it empties the server list and draws two frames. Its skip
        // without a display returns only from the base's function, so the lines after it still
        // run.
        UiTest::SetUp();
        watch_ui::forget();
        g_starting_game = false;
    }
    void TearDown() override {
        watch_ui::forget();
        g_starting_game = false;
        g_progress = 0;
    }
    // Online with 8 of 8 players, the state in which the information panel offers to join on a
    // free slot. The reference points into g_servers, so other records are added before this one.
    static Server& full_server() {
        Server& server = add_record("Crowded", "127.0.0.1", "9");
        server.status = Status::Online;
        server.players = "8";
        server.max_players = "8";
        return server;
    }
};

// The server in the event is at index 1 while index 0 is selected, so ending with index 1 selected
// shows that the countdown goes by the event's id and not by the selection.
TEST_F(WatchUi, TheCountdownPressesPlayOnceForItsServer) {
    add_record("Other", "127.0.0.1", "8");
    Server& server = full_server();
    server.join_on_slot = true;
    g_selected_server_index = 0;
    watch::Event event;
    event.id = server.id;
    event.kind = watch::EventKind::SlotFree;
    event.join = true;
    // The worker isn't started here: drawing the next frame is enough to turn the event into a
    // countdown.
    watch_alerts::post(event);
    frames(1);
    ASSERT_TRUE(watch_ui::countdown().has_value());
    EXPECT_FALSE(g_servers[1].join_on_slot) << "a join is used once";
    frames(1);
    // Drawn text carries no spaces, so the expected words are stripped of theirs too.
    EXPECT_NE(drawn_text("Watched").find(without_spaces("joining in 5 s")), std::string::npos) << drawn_text("Watched");
    EXPECT_FALSE(g_starting_game);
    // The five seconds are over.
    watch_ui::countdown()->ends = watch_ui::Clock::now();
    // With the end moved to the present, this frame finds the countdown over and the test needn't
    // wait for it.
    frames(1);
    EXPECT_TRUE(g_starting_game);
    EXPECT_EQ(g_selected_server_index, 1);
    EXPECT_FALSE(watch_ui::countdown().has_value());
    // The same event again finds no join to use.
    g_starting_game = false;
    // The event still asks for a join, but the server's join_on_slot was used up by the first one.
    // The flag was cleared above so that a second press would show.
    watch_alerts::post(event);
    frames(2);
    EXPECT_FALSE(watch_ui::countdown().has_value());
    EXPECT_FALSE(g_starting_game);
}

TEST_F(WatchUi, CancelDoesNotPressPlay) {
    Server& server = full_server();
    watch_ui::start_countdown(server, watch_ui::Clock::now());
    // The button needs a recorded rectangle before click() can find it.
    frames(2);
    click("watch/cancel");
    EXPECT_FALSE(watch_ui::countdown().has_value());
    // Further frames give a start that was merely delayed the chance to show.
    frames(3);
    EXPECT_FALSE(g_starting_game);
    EXPECT_EQ(drawn_text("Watched"), "");
}

// The window's loop without input while the countdown runs: the frame decision and its waits
// for real. The countdown asks for a frame a second, no more.
TEST_F(WatchUi, TheCountdownDrawsAFrameASecond) {
    Server& server = full_server();
    // Drops frame requests left by earlier frames, which would otherwise add to the count.
    frames::take_requests();
    watch_ui::start_countdown(server, watch_ui::Clock::now());
    frames(1);
    frames::Pacer pacer;
    // Tells the pacer about the frame just drawn, as if input had caused it, so the settle frames
    // that follow belong to the count.
    pacer.drawn(watch_ui::Clock::now(), frames::Reason::Input, frames::needs_after_frame(watch_ui::Clock::now()));
    int drawn = 0, timer = 0;
    // The cap of 400 ends the test if the pacer asks for frames without pause; normally the
    // countdown's end stops the loop.
    while (drawn < 400 && watch_ui::countdown()) {
        const auto now = watch_ui::Clock::now();
        const frames::Decision decision = pacer.decide(now, true);
        if (decision.draw) {
            frames(1);
            pacer.drawn(now, decision.reason, frames::needs_after_frame(watch_ui::Clock::now()));
            ++drawn;
            if (decision.reason == frames::Reason::Timer) ++timer;
            continue;
        }
        const auto wait = pacer.wait(now, true, false);
        // No wait means that nothing is due. Leaving here with the countdown still running makes
        // the check below fail instead of hanging.
        if (!wait) break;
        std::this_thread::sleep_for(*wait);
    }
    EXPECT_FALSE(watch_ui::countdown().has_value()) << "the countdown ended by itself";
    EXPECT_TRUE(g_starting_game);
    // Settle frames after the start, then one a second for the five seconds.
    EXPECT_LE(timer, 6) << drawn << " frames";
    // The settle frames come on top of the six allowed for the timer.
    EXPECT_LE(drawn, 6 + frames::Pacer::kSettleFrames) << timer << " timer frames";
    std::printf("countdown: %d frames drawn, %d of them for its timer\n", drawn, timer);
}

TEST_F(WatchUi, TheInformationPanelsChoicesAreKeptInTheEntry) {
    full_server();
    g_selected_server_index = 0;
    g_render_main = true;
    frames(2);
    click("info/watch_online");
    EXPECT_TRUE(g_servers[0].watch.online);
    // Compares the whole object, so the choice not made must be written as false too.
    EXPECT_EQ(config().get("servers/0/watch"), json::parse(R"({"online":true,"slot":false})"));
    click("info/watch_slot");
    EXPECT_EQ(config().get("servers/0/watch"), json::parse(R"({"online":true,"slot":true})"));
    // A full server also offers the join; it is not saved.
    click("info/join_slot");
    EXPECT_TRUE(g_servers[0].join_on_slot);
    // An unchanged object shows that the join went into the server's state but not into the entry.
    EXPECT_EQ(config().get("servers/0/watch"), json::parse(R"({"online":true,"slot":true})"));
    g_render_main = false;
}

TEST_F(WatchUi, AServerWithRoomOffersNoJoin) {
    Server& server = add_record("Roomy", "127.0.0.1", "9");
    server.status = Status::Online;
    server.players = "1";
    server.max_players = "8";
    g_selected_server_index = 0;
    g_render_main = true;
    // Removes a rectangle an earlier test may have recorded, so that the count of 0 below speaks
    // for this test's frames.
    panel::g_item_rects.erase("info/join_slot");
    frames(2);
    // Shows that the panel was really drawn; without it, the missing join could just mean an empty
    // window.
    EXPECT_EQ(panel::g_item_rects.count("info/watch_online"), 1u);
    EXPECT_EQ(panel::g_item_rects.count("info/join_slot"), 0u);
    g_render_main = false;
}

// The event's kind is left at its default, which has to give the "is online" wording looked for
// below.
TEST_F(WatchUi, ABannerStandsInForAMissingServiceUntilDismissed) {
    watch::Event event;
    event.id = 1;
    event.notify = true;
    event.name = "Lighthouse";
    // The sender passed in always reports failure, so the outcome doesn't depend on the desktop
    // the test runs on.
    watch_alerts::start([](const desktop_notify::Message&) { return desktop_notify::Outcome{false, "none"}; });
    watch_alerts::post(event);
    std::string shown;
    // The banner comes from the worker, so frames are drawn until it appears, sleeping 10 ms after
    // each one that shows nothing. The text is matched without spaces because none are read back.
    for (int i = 0; i < 3000 && shown.find("Lighthouseisonline") == std::string::npos; ++i) {
        frames(1);
        shown = drawn_text("Watched");
        if (shown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watch_alerts::stop();
    EXPECT_NE(shown.find("Lighthouseisonline"), std::string::npos) << shown;
    frames(1);
    // The key ends in the banner's position, 0 for the only one.
    click("watch/dismiss/0");
    frames(1);
    EXPECT_EQ(drawn_text("Watched"), "");
}

}  // namespace
