/*
 * Supplies the background as a texture, starting with a small version and moving to the full
 * picture only when the framebuffer outgrows it. The small one can be decoded ahead in the
 * background; the first request for it collects that result, or decodes on the spot, and uploads
 * it once. The full one is decoded at most once on its own thread, while callers keep getting the
 * small one. Once uploaded, it is returned at every size.
 */
#include "carvell/app/background_picture.hpp"

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <stb_image.h>

#include "carvell/app/romfs.hpp"
#include "carvell/core/ui_wake.hpp"

namespace background_picture {

namespace {

constexpr const char* kPicturePath = "assets/kep.jpg";
constexpr int kReduction = 3;
// The same picture already reduced by three (tools/art/reduce_background), as a PNG: it
// decodes in about a tenth of the time the full JPEG takes.
constexpr const char* kReducedPicturePath = "assets/kep_reduced.png";

// Owns the decoded bytes and frees them with stb_image's own function. The pointer is null when
// decoding failed.
struct Pixels {
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba{nullptr, stbi_image_free};
    int width = 0;
    int height = 0;
};

Pixels decode(const char* path) {
    const romfs::Resource picture = romfs::get(path);
    Pixels pixels;
    // The last argument asks for four channels whatever the file holds, so a JPEG comes out as
    // RGBA with opaque alpha.
    pixels.rgba.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(picture.data()),
                                            static_cast<int>(picture.size()), &pixels.width, &pixels.height, nullptr, 4));
    return pixels;
}

Pixels decode_picture() { return decode(kPicturePath); }
Pixels decode_reduced() { return decode(kReducedPicturePath); }

std::future<Pixels> g_decoding;
std::future<Pixels> g_full_decoding;
bool g_full_decode_started = false;  // once only, even when the decode gives nothing

ImGuiExt::Texture& full_texture() {
    static ImGuiExt::Texture made;
    return made;
}

// One side is enough: a reduced picture of 640 by 360 is outgrown by a framebuffer of 800 by 300.
bool outgrows(const ImGuiExt::Texture& reduced, int framebuffer_width, int framebuffer_height) {
    return framebuffer_width > reduced.width() || framebuffer_height > reduced.height();
}

// The full picture, decoded on a thread that wakes the window once it can be taken (the
// window may be resting by then).
std::future<Pixels> decode_full_picture() {
    // Unlike a future from a std::async thread, one from a promise does not block when destroyed,
    // so leaving the program need not wait for this decode.
    std::promise<Pixels> promise;
    std::future<Pixels> decoded = promise.get_future();
    try {
        std::thread([promise = std::move(promise)]() mutable {
            // The value is set before the wake is posted, so the frame it causes finds the future
            // ready.
            promise.set_value(decode_picture());
            ui_wake::post(ui_wake::kPictures);
        }).detach();
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, decode_picture);
    }
    return decoded;
}

// Uploads the full picture once its worker is done; never waits for it.
void take_full_decode_when_ready() {
    if (!g_full_decoding.valid()) return;
    // A wait of zero seconds only asks for the state.
    if (g_full_decoding.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    // Taking the value leaves the future invalid, so later calls return at the first test.
    const Pixels pixels = g_full_decoding.get();
    full_texture() = ImGuiExt::Texture::fromPixels(pixels.rgba.get(), pixels.width, pixels.height,
                                                   ImGuiExt::Texture::Filter::Linear);
}

}  // namespace

// Keeps the middle pixel of each block of three by three, without averaging. A width of 10 gives 3
// columns, read from 1, 4 and 7; the leftover column 9 is dropped. A side shorter than 3 gives an
// empty result.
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
    // A second call while a result is still waiting does nothing. Call it before texture(), which
    // takes the result and leaves the future invalid again.
    if (!g_decoding.valid()) g_decoding = std::async(std::launch::async, decode_reduced);
}

ImGuiExt::Texture& texture() {
    static ImGuiExt::Texture made = [] {
        // Waits here if the background decode is still running.
        const Pixels pixels = g_decoding.valid() ? g_decoding.get() : decode_reduced();
        return ImGuiExt::Texture::fromPixels(pixels.rgba.get(), pixels.width, pixels.height,
                                             ImGuiExt::Texture::Filter::Linear);
    }();
    return made;
}

const ImGuiExt::Texture& texture_for(int framebuffer_width, int framebuffer_height) {
    const ImGuiExt::Texture& reduced = texture();
    if (full_texture().isValid()) return full_texture();
    if (!outgrows(reduced, framebuffer_width, framebuffer_height)) return reduced;
    if (!g_full_decode_started) {
        g_full_decode_started = true;
        g_full_decoding = decode_full_picture();
    }
    // Polled on each call while the full picture is missing, so it can be uploaded and returned
    // within the same call.
    take_full_decode_when_ready();
    return full_texture().isValid() ? full_texture() : reduced;
}

}  // namespace background_picture
