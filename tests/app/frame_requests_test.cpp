// What the panels ask of the frame decision, through the real panels and the real
// decision, with the loop's waits taken for real: a tooltip still opens after its delay,
// the progress bar keeps moving, and a text cursor keeps blinking, all without input.
#include <thread>

#include "carvell/app/frame_needs.hpp"
#include "carvell/app/frame_pacing.hpp"
#include "ui_harness.hpp"

namespace {

using frames::Clock;
using frames::Reason;
using namespace std::chrono_literals;

class FrameRequests : public ui_harness::UiTest {
protected:
    // The window's loop without events: draws when the decision says so, otherwise waits as
    // long as it allows, until `until` says stop or the loop would wait for an event.
    // Returns the reasons of the frames drawn after the first, which stands for the input
    // that came before.
    template <typename Until>
    std::vector<Reason> rest(Until until, int max_frames = 400) {
        frames::take_requests();
        frames(1);
        frames::Pacer pacer;
        auto last = Clock::now();
        pacer.drawn(last, Reason::Input, frames::needs_after_frame(last));
        std::vector<Reason> drawn;
        while (static_cast<int>(drawn.size()) < max_frames && !until(drawn.size())) {
            auto now = Clock::now();
            const frames::Decision decision = pacer.decide(now, true);
            if (decision.draw) {
                ImGui::GetIO().DeltaTime = std::max(1e-4f, std::chrono::duration<float>(now - last).count());
                frames(1);
                last = now;
                pacer.drawn(now, decision.reason, frames::needs_after_frame(Clock::now()));
                drawn.push_back(decision.reason);
                continue;
            }
            const auto wait = pacer.wait(now, true, false);
            if (!wait) break;  // the window would rest until the next event
            std::this_thread::sleep_for(*wait);
        }
        return drawn;
    }
    static int count(const std::vector<Reason>& reasons, Reason reason) {
        return static_cast<int>(std::count(reasons.begin(), reasons.end(), reason));
    }
};

TEST_F(FrameRequests, ATooltipOpensAfterItsDelayWithoutFurtherInput) {
    add_record("A", "1.1.1.1", "1");
    click("footer/settings");
    click("settings/server/0");
    click("settings/right");  // the page with the switches
    hover("settings/laa_help");
    ASSERT_EQ(ui_harness::drawn_text("##Tooltip").find("large"), std::string::npos) << "open before its delay";
    const auto drawn =
        rest([](std::size_t) { return ui_harness::drawn_text("##Tooltip").find("large") != std::string::npos; });
    EXPECT_NE(ui_harness::drawn_text("##Tooltip").find("large"), std::string::npos) << "the tooltip never opened";
    EXPECT_GE(count(drawn, Reason::Timer), 1);
    EXPECT_LE(drawn.size(), 12u) << "the delay was waited out, not drawn through";
    click("settings/left");
}

TEST_F(FrameRequests, TheProgressBarMovesWhileTheGameStarts) {
    add_record("A", "1.1.1.1", "1");
    g_selected_server_index = 0;
    g_starting_game = true;
    g_progress = 0;
    std::vector<float> seen;
    const auto drawn = rest([&](std::size_t count) {
        if (seen.size() <= count) seen.push_back(g_progress);
        return count >= 20;
    });
    g_starting_game = false;
    g_progress = 0;
    frames(1);
    EXPECT_GE(count(drawn, Reason::Animation), 15) << "the bar did not keep drawing";
    EXPECT_NE(seen.front(), seen.back()) << "the bar did not move";
}

TEST_F(FrameRequests, TheTextCursorKeepsBlinking) {
    show_server_list();
    click("add_row");
    const auto start = Clock::now();
    const auto drawn = rest([&](std::size_t) { return Clock::now() - start > 2600ms; });
    // Visible for 0.8 s of every 1.2 s: four edges in 2.6 s, each drawn by a timer.
    EXPECT_GE(count(drawn, Reason::Timer), 3);
    EXPECT_LE(drawn.size(), 20u) << "blinking costs a frame per edge, not a frame per display refresh";
    press(ImGuiKey_Escape);
}

TEST_F(FrameRequests, AnUntouchedListRests) {
    add_record("A", "1.1.1.1", "1");
    show_server_list();
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    frames(2);
    const auto drawn = rest([](std::size_t) { return false; });
    EXPECT_LE(drawn.size(), static_cast<std::size_t>(frames::Pacer::kSettleFrames)) << "it should rest";
}

}  // namespace
