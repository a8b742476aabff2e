/*
 * Decides whether a frame is due now and, if not, how long the loop may sleep. Events gather as
 * bits in the Pacer until a drawn frame clears them, and both the decision and the wait ask the
 * same question of that state, so they agree. What drawing code asks for collects separately in
 * one shared set of requests, which is emptied when taken. The needs handed over with a drawn
 * frame replace the previous ones and steer the pacing until the next.
 */
#include "carvell/app/frame_pacing.hpp"

#include <algorithm>
#include <utility>

#include "carvell/core/ui_wake.hpp"

namespace frames {

namespace {
constexpr unsigned bit(Reason reason) { return 1u << static_cast<unsigned>(reason); }

// The order in which a frame names its reason when several hold.
constexpr Reason kByPriority[] = {Reason::Start,   Reason::Input,    Reason::Window, Reason::Request,
                                  Reason::Launch,  Reason::Records,  Reason::Latency, Reason::Pictures};

FrameNeeds g_requests;
}  // namespace

const char* reason_name(Reason reason) {
    switch (reason) {
        case Reason::Start: return "start";
        case Reason::Input: return "input";
        case Reason::Window: return "window";
        case Reason::Records: return "records";
        case Reason::Latency: return "latency";
        case Reason::Pictures: return "pictures";
        case Reason::Launch: return "launch";
        case Reason::Request: return "request";
        case Reason::Settle: return "settle";
        case Reason::Animation: return "animation";
        case Reason::Timer: return "timer";
        case Reason::Count: break;
    }
    return "?";
}

void Pacer::note(Reason reason) {
    // A new round trip matters only while a tooltip shows one.
    if (reason == Reason::Latency && !m_needs.shows_latency) return;
    m_pending |= bit(reason);
}

void Pacer::note_wakes(unsigned wake_bits) {
    if (wake_bits & ui_wake::kRecords) note(Reason::Records);
    if (wake_bits & ui_wake::kLatency) note(Reason::Latency);
    if (wake_bits & ui_wake::kPictures) note(Reason::Pictures);
    if (wake_bits & ui_wake::kLaunch) note(Reason::Launch);
    if (wake_bits & ui_wake::kRequest) note(Reason::Request);
    // An interrupt needs no frame: the loop ends.
}

// Noted events come first, in priority order. Settle, Animation and Timer are worked out here from
// what the last drawn frame left behind, so they have no place in kByPriority.
std::optional<Reason> Pacer::wanted(Clock::time_point now) const {
    for (Reason reason : kByPriority)
        if (m_pending & bit(reason)) return reason;
    if (m_settle > 0) return Reason::Settle;
    if (m_needs.animating) return Reason::Animation;
    if (m_needs.timer && now >= *m_needs.timer) return Reason::Timer;
    return std::nullopt;
}

Decision Pacer::decide(Clock::time_point now, bool visible) const {
    if (!visible) return {};
    const auto reason = wanted(now);
    if (!reason) return {};
    // Too soon after the last frame: the reason is returned without a draw, and its bit stays
    // pending for a later call.
    if (m_last_frame && now < *m_last_frame + kMinFrameInterval) return {false, *reason};
    return {true, *reason};
}

std::optional<Clock::duration> Pacer::wait(Clock::time_point now, bool visible, bool gamepad) const {
    // Minimised or hidden: nothing is drawn until the window comes back, which is an event.
    if (!visible) return std::nullopt;
    if (wanted(now)) {
        if (!m_last_frame) return Clock::duration::zero();
        // What is left of the minimum interval, so the loop wakes when decide would say yes; zero
        // once that moment has passed.
        return std::max(Clock::duration::zero(), *m_last_frame + kMinFrameInterval - now);
    }
    std::optional<Clock::duration> wait;
    if (m_needs.timer) wait = std::max(Clock::duration::zero(), *m_needs.timer - now);
    // With no timer the gamepad interval is the whole wait; with one, the shorter wins. Without
    // either the result stays empty, which sets no time limit.
    if (gamepad) wait = std::min(wait.value_or(kGamepadInterval), kGamepadInterval);
    return wait;
}

void Pacer::drawn(Clock::time_point at, Reason reason, const FrameNeeds& needs) {
    // Tests the pending bits, not the reason: input that came along with a higher reason such as
    // Start must restart the settle frames too. This has to happen before the bits are cleared.
    if (m_pending & (bit(Reason::Input) | bit(Reason::Window)))
        m_settle = kSettleFrames;
    else if (reason == Reason::Settle || m_settle > 0)
        m_settle = std::max(0, m_settle - 1);
    m_pending = 0;
    m_needs = needs;
    m_last_frame = at;
}

void animate() { g_requests.animating = true; }

// The earliest request wins: asked for 500 ms and then 200 ms ahead, the timer stands at 200 ms.
void redraw_at(Clock::time_point at) { g_requests.timer = g_requests.timer ? std::min(*g_requests.timer, at) : at; }

void note_latency_shown() { g_requests.shows_latency = true; }

FrameNeeds take_requests() { return std::exchange(g_requests, FrameNeeds{}); }

}  // namespace frames
