/*
 * Decodes an embedded picture on worker threads and hands it out as linear-filtered textures:
 * first a copy at a third of the size, then the full picture once a framebuffer outgrows that
 * copy. The workers produce only pixels. Textures are made inside texture() and texture_for(), on
 * the caller's thread. The futures and the start flag are plain globals without a lock, so the
 * public functions that touch them belong on one thread.
 */
#include "background_picture.hpp"

#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include <stb_image.h>

#include "romfs.hpp"

namespace background_picture {

namespace {

constexpr const char* kPicturePath = "assets/kep.jpg";
// reduce_by_three() adds 1 to reach the middle of a block, which is right only while this is 3.
constexpr int kReduction = 3;

struct Pixels {
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba{nullptr, stbi_image_free};
    int width = 0;
    int height = 0;
};

struct Reduced {
    std::vector<unsigned char> rgba;
    int width = 0;
    int height = 0;
};

Pixels decode_picture() {
    const romfs::Resource picture = romfs::get(kPicturePath);
    Pixels pixels;
    // The final 4 asks for RGBA whatever the file holds, so later code can count on four bytes a
    // pixel. A failed decode leaves the pointer null.
    pixels.rgba.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(picture.data()),
                                            static_cast<int>(picture.size()), &pixels.width, &pixels.height, nullptr, 4));
    return pixels;
}

// The full decode is dropped here, so only the small copy waits in memory for the UI thread.
Reduced decode_reduced() {
    const Pixels full = decode_picture();
    Reduced reduced;
    reduced.rgba = reduce_by_three(full.rgba.get(), full.width, full.height);
    if (!reduced.rgba.empty()) {
        reduced.width = full.width / kReduction;
        reduced.height = full.height / kReduction;
    }
    return reduced;
}

// A future made by std::async waits for its worker when destroyed, so a decode still running at
// exit is waited for.
std::future<Reduced> g_decoding;
std::future<Pixels> g_full_decoding;
bool g_full_decode_started = false;  // once only, even when the decode gives nothing

ImGuiExt::Texture& full_texture() {
    static ImGuiExt::Texture made;
    return made;
}

bool outgrows(const ImGuiExt::Texture& reduced, int framebuffer_width, int framebuffer_height) {
    return framebuffer_width > reduced.width() || framebuffer_height > reduced.height();
}

// Uploads the full picture once its worker is done; never waits for it.
void take_full_decode_when_ready() {
    // The future is invalid both before the start and after get(), so the upload happens once.
    if (!g_full_decoding.valid()) return;
    if (g_full_decoding.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const Pixels pixels = g_full_decoding.get();
    full_texture() = ImGuiExt::Texture::fromPixels(pixels.rgba.get(), pixels.width, pixels.height,
                                                   ImGuiExt::Texture::Filter::Linear);
}

}  // namespace

// Keeps the middle pixel of each 3 by 3 block without averaging. A width of 10 gives 3 columns,
// taken from source columns 1, 4 and 7; the leftover column 9 is dropped. A null picture, or a
// side below 3, gives an empty result.
std::vector<unsigned char> reduce_by_three(const unsigned char* rgba, int width, int height) {
    const int reduced_width = width / kReduction;
    const int reduced_height = height / kReduction;
    if (rgba == nullptr || reduced_width <= 0 || reduced_height <= 0) return {};
    std::vector<unsigned char> reduced(static_cast<std::size_t>(reduced_width) * reduced_height * 4);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    unsigned char* out = reduced.data();
    for (int j = 0; j < reduced_height; ++j) {
        const unsigned char* row = rgba + static_cast<std::size_t>(kReduction * j + 1) * row_bytes;
        for (int i = 0; i < reduced_width; ++i, out += 4)
            std::memcpy(out, row + static_cast<std::size_t>(kReduction * i + 1) * 4, 4);
    }
    return reduced;
}

void begin_decode() {
    // Call this before the first texture(), which builds its static once and would not pick up a
    // later decode.
    if (!g_decoding.valid()) g_decoding = std::async(std::launch::async, decode_reduced);
}

ImGuiExt::Texture& texture() {
    static ImGuiExt::Texture made = [] {
        // Blocks until the worker is done, or decodes right here when begin_decode() was not
        // called.
        const Reduced pixels = g_decoding.valid() ? g_decoding.get() : decode_reduced();
        return ImGuiExt::Texture::fromPixels(pixels.rgba.data(), pixels.width, pixels.height,
                                             ImGuiExt::Texture::Filter::Linear);
    }();
    return made;
}

const ImGuiExt::Texture& texture_for(int framebuffer_width, int framebuffer_height) {
    const ImGuiExt::Texture& reduced = texture();
    if (full_texture().isValid()) return full_texture();
    // A finished full decode is uploaded only past this test: if the window shrinks first, its
    // pixels wait in the future until the window outgrows the copy again.
    if (!outgrows(reduced, framebuffer_width, framebuffer_height)) return reduced;
    if (!g_full_decode_started) {
        g_full_decode_started = true;
        g_full_decoding = std::async(std::launch::async, decode_picture);
    }
    take_full_decode_when_ready();
    return full_texture().isValid() ? full_texture() : reduced;
}

}  // namespace background_picture
