#pragma once
// The main window's background picture: a 3840x2160 JPEG whose decoding takes longer
// than bringing up GLFW and the GL context, so it is decoded beside that work.
//
// Start-up draws a copy reduced to a third of each side: at a 1280x720 framebuffer the full
// picture is sampled exactly at the texels the copy keeps, so the first frame is the same,
// while uploading it costs a ninth. The copy is embedded beside the picture, made ahead of
// time with reduce_by_three (tools/art/reduce_background), so start-up never decodes the
// full JPEG. That is decoded, on a worker, only once the framebuffer outgrows the copy, and
// replaces it when ready.
#include <vector>

#include "carvell/app/texture.hpp"

namespace background_picture {

// Starts decoding the embedded reduced copy on its own thread. Call once, early in start-up.
void begin_decode();

// UI thread, GL context current: the reduced texture, made on the first call from the
// decoded pixels (waiting for them, or decoding here when begin_decode was not called).
ImGuiExt::Texture& texture();

// UI thread, GL context current: the texture to draw at a framebuffer of this many pixels.
// Never waits: a larger framebuffer starts the full decode once and gets the reduced
// texture until that decode is done, then the full one from then on.
const ImGuiExt::Texture& texture_for(int framebuffer_width, int framebuffer_height);

// Texel (3i+1, 3j+1) of `rgba` (width x height RGBA8) for each (i, j): a third of each side,
// rounded down. Empty when the picture is smaller than 3x3. Makes the embedded copy.
std::vector<unsigned char> reduce_by_three(const unsigned char* rgba, int width, int height);

}  // namespace background_picture
