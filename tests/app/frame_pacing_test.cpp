// The frame decision without a window: what draws a frame, why, and how long the loop
// may wait meanwhile.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "carvell/app/frame_pacing.hpp"
#include "carvell/core/ui_wake.hpp"

namespace {

using namespace std::chrono_literals;
using frames::Clock;
using frames::FrameNeeds;
using frames::Pacer;
using frames::Reason;

// Every instant in these tests is an offset from this fixed one and the real clock is never read,
// so waits can be compared exactly.
const Clock::time_point t0 = Clock::time_point() + 1000s;

// A pacer that has drawn its first frame at t0 with nothing left waiting.
Pacer rested() {
    // A new pacer owes a Start frame, so one must be reported as drawn before a test can see the
    // pacer at rest.
    Pacer pacer;
    pacer.drawn(t0, Reason::Start, {});
    return pacer;
}

// One row of the table: the first fields set up the pacer, and draw, reason and wait are what it
// must answer.
struct Case {
    const char* what;
    std::vector<Reason> noted;
    unsigned wakes;
    FrameNeeds needs;       // what the last frame left
    Clock::duration after;  // since that frame
    bool visible;
    bool draw;
    // Also set in the row held back by the cap, where the pacer names Input although it does not
    // draw yet.
    std::optional<Reason> reason;             // why, when drawn
    // Zero means a frame is due now, which differs from an empty value, where no timeout applies.
    std::optional<Clock::duration> wait;      // nothing: until an event
};

TEST(FramePacing, DecidesFromEventsWakesAndTimers) {
    // The values go by position: animation running, the time of the next timer, a latency on show.
    const FrameNeeds animating{true, std::nullopt, false};
    // Asked at 400 ms, this timer leaves 1000 - 400 = 600 ms to wait. Asked at exactly 1 s it is
    // already due, so the limit is inclusive.
    const FrameNeeds timer_at_1s{false, t0 + 1s, false};
    const FrameNeeds latency_shown{false, std::nullopt, true};
    const Case cases[] = {
        {"nothing happened: wait for an event", {}, 0, {}, 1s, true, false, std::nullopt, std::nullopt},
        {"a pointer move draws", {Reason::Input}, 0, {}, 1s, true, true, Reason::Input, 0s},
        {"a resize draws", {Reason::Window}, 0, {}, 1s, true, true, Reason::Window, 0s},
        {"a changed record draws", {}, ui_wake::kRecords, {}, 1s, true, true, Reason::Records, 0s},
        {"a decoded icon draws", {}, ui_wake::kPictures, {}, 1s, true, true, Reason::Pictures, 0s},
        {"the game found draws", {}, ui_wake::kLaunch, {}, 1s, true, true, Reason::Launch, 0s},
        {"a handed-over request draws", {}, ui_wake::kRequest, {}, 1s, true, true, Reason::Request, 0s},
        {"a new round trip nobody sees", {}, ui_wake::kLatency, {}, 1s, true, false, std::nullopt, std::nullopt},
        {"a new round trip in an open tooltip", {}, ui_wake::kLatency, latency_shown, 1s, true, true, Reason::Latency, 0s},
        {"an interrupt alone draws nothing", {}, ui_wake::kInterrupt, {}, 1s, true, false, std::nullopt, std::nullopt},
        {"input names itself before records", {Reason::Input}, ui_wake::kRecords, {}, 1s, true, true, Reason::Input, 0s},
        {"animation draws every frame", {}, 0, animating, 1s, true, true, Reason::Animation, 0s},
        {"input too soon after a frame waits for the cap", {Reason::Input}, 0, {}, 5ms, true, false, Reason::Input,
         Pacer::kMinFrameInterval - 5ms},
        {"a timer not yet due: wait for it", {}, 0, timer_at_1s, 400ms, true, false, std::nullopt, 600ms},
        {"a timer due draws", {}, 0, timer_at_1s, 1s, true, true, Reason::Timer, 0s},
        {"minimised: no frame for records", {}, ui_wake::kRecords, {}, 1s, false, false, std::nullopt, std::nullopt},
        {"minimised: no frame for input", {Reason::Input}, 0, {}, 1s, false, false, std::nullopt, std::nullopt},
        {"minimised: no frame while animating", {}, 0, animating, 1s, false, false, std::nullopt, std::nullopt},
        {"minimised: a timer is not waited for", {}, 0, timer_at_1s, 400ms, false, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Pacer pacer;
        // This comes before the notes because drawing settles what was waiting; called after them,
        // it would wipe out the events under test.
        pacer.drawn(t0, Reason::Start, c.needs);
        for (Reason r : c.noted) pacer.note(r);
        pacer.note_wakes(c.wakes);
        const auto now = t0 + c.after;
        const frames::Decision decision = pacer.decide(now, c.visible);
        EXPECT_EQ(decision.draw, c.draw) << c.what;
        if (c.reason) {
            EXPECT_EQ(decision.reason, *c.reason) << c.what;
        }
        // Asked after decide() at the same instant. A row that draws still expects 0s here, so
        // deciding must not use up the reason; only drawn() does that. The last argument says that
        // no gamepad is connected.
        EXPECT_EQ(pacer.wait(now, c.visible, false), c.wait) << c.what;
    }
}

TEST(FramePacing, FirstFrameDrawsAtOnce) {
    Pacer pacer;
    const frames::Decision decision = pacer.decide(t0, true);
    EXPECT_TRUE(decision.draw);
    EXPECT_EQ(decision.reason, Reason::Start);
}

TEST(FramePacing, InputIsFollowedByAFewSettleFramesThenRest) {
    Pacer pacer = rested();
    pacer.note(Reason::Input);
    // A full second after the last frame, so the minimum interval cannot hold this one back.
    auto now = t0 + 1s;
    ASSERT_TRUE(pacer.decide(now, true).draw);
    pacer.drawn(now, Reason::Input, {});
    std::vector<Reason> after;
    // The bound makes a pacer that never rests fail the comparison below instead of hanging the
    // test.
    for (int i = 0; i < 10; ++i) {
        // The step must be no shorter than kMinFrameInterval, or the cap would refuse a frame and
        // end the loop early.
        now += 20ms;
        const frames::Decision decision = pacer.decide(now, true);
        if (!decision.draw) break;
        after.push_back(decision.reason);
        // Handing Settle back must count the run down; if it started a new run as Input does, the
        // frames would never end.
        pacer.drawn(now, decision.reason, {});
    }
    EXPECT_EQ(after, std::vector<Reason>(Pacer::kSettleFrames, Reason::Settle));
    EXPECT_EQ(pacer.wait(now, true, false), std::nullopt) << "then it waits for the next event";
}

TEST(FramePacing, ARecordChangeNeedsNoSettleFrames) {
    Pacer pacer = rested();
    pacer.note_wakes(ui_wake::kRecords);
    const auto now = t0 + 1s;
    ASSERT_TRUE(pacer.decide(now, true).draw);
    pacer.drawn(now, Reason::Records, {});
    // Asked a second later, so a settle frame still owed would show here and not be hidden by the
    // cap.
    EXPECT_FALSE(pacer.decide(now + 1s, true).draw);
}

TEST(FramePacing, WhatIsNotedWhileMinimisedIsDrawnWhenShownAgain) {
    Pacer pacer = rested();
    pacer.note_wakes(ui_wake::kRecords);
    // The refusal must leave the wake noted, because the next call expects it as the reason.
    EXPECT_FALSE(pacer.decide(t0 + 1s, false).draw);
    const frames::Decision decision = pacer.decide(t0 + 2s, true);
    EXPECT_TRUE(decision.draw);
    EXPECT_EQ(decision.reason, Reason::Records);
}

TEST(FramePacing, AConnectedGamepadIsReadAtAModestRate) {
    Pacer pacer = rested();
    // Nothing else is pending, so without the pad this wait would have no end.
    EXPECT_EQ(pacer.wait(t0 + 1s, true, true), Pacer::kGamepadInterval);
    EXPECT_GE(Pacer::kGamepadInterval, 20ms);
    EXPECT_EQ(pacer.wait(t0 + 1s, false, true), std::nullopt) << "not while minimised";
    // Due 10 ms after the moment asked about, which is below the 20 ms floor checked above, so the
    // shorter wait has to be the timer's.
    const FrameNeeds timer_soon{false, t0 + 1s + 10ms, false};
    pacer.drawn(t0, Reason::Start, timer_soon);
    EXPECT_EQ(pacer.wait(t0 + 1s, true, true), 10ms) << "an earlier timer wins";
}

TEST(FramePacing, EveryReasonHasAName) {
    // Runs over the numeric values up to Count, so a reason added before Count without a name of
    // its own fails here.
    for (unsigned r = 0; r < static_cast<unsigned>(Reason::Count); ++r)
        EXPECT_STRNE(frames::reason_name(static_cast<Reason>(r)), "?") << r;
}

}  // namespace
