#pragma once
// The frame decision's view of Dear ImGui: what the frame just drawn leaves in motion.
#include "carvell/app/frame_pacing.hpp"

namespace frames {

// The panels' requests for this frame, plus Dear ImGui's own: held input, fades, windows
// still measuring themselves, and the text cursor's next blink.
FrameNeeds needs_after_frame(Clock::time_point now);

}  // namespace frames
