#include "background_picture.hpp"

#include <future>
#include <memory>

#include <stb_image.h>

#include "romfs.hpp"

namespace background_picture {

namespace {

constexpr const char* kPicturePath = "assets/kep.jpg";

struct Pixels {
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba{nullptr, stbi_image_free};
    int width = 0;
    int height = 0;
};

Pixels decode_picture() {
    const romfs::Resource picture = romfs::get(kPicturePath);
    Pixels pixels;
    pixels.rgba.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(picture.data()),
                                            static_cast<int>(picture.size()), &pixels.width, &pixels.height, nullptr, 4));
    return pixels;
}

std::future<Pixels> g_decoding;

}  // namespace

void begin_decode() {
    if (!g_decoding.valid()) g_decoding = std::async(std::launch::async, decode_picture);
}

ImGuiExt::Texture& texture() {
    static ImGuiExt::Texture made = [] {
        const Pixels pixels = g_decoding.valid() ? g_decoding.get() : decode_picture();
        return ImGuiExt::Texture::fromPixels(pixels.rgba.get(), pixels.width, pixels.height,
                                             ImGuiExt::Texture::Filter::Linear);
    }();
    return made;
}

}  // namespace background_picture
