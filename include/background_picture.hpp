#pragma once
// The main window's background picture: a 3840x2160 JPEG whose decoding takes longer
// than bringing up GLFW and the GL context, so it is decoded beside that work.
#include "texture.hpp"

namespace background_picture {

// Starts decoding the embedded picture on its own thread. Call once, early in start-up.
void begin_decode();

// UI thread, GL context current: the background texture, made on the first call from the
// decoded pixels (waiting for them, or decoding here when begin_decode was not called).
ImGuiExt::Texture& texture();

}  // namespace background_picture
