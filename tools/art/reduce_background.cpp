// Makes assets/kep_reduced.png, the background the launcher draws at start-up, from
// assets/kep.jpg: every third texel, as background_picture::reduce_by_three keeps them.
// Run it again whenever the picture changes (the UI tests check the two agree):
//   build/linux/tools/art/reduce_background assets/kep.jpg assets/kep_reduced.png
#include <cstdio>
#include <memory>
#include <vector>

#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "carvell/app/background_picture.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <picture.jpg> <reduced.png>\n", argv[0]);
        return 2;
    }
    int width = 0, height = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba(stbi_load(argv[1], &width, &height, nullptr, 4), stbi_image_free);
    if (!rgba) {
        std::fprintf(stderr, "%s: cannot decode: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    const std::vector<unsigned char> reduced = background_picture::reduce_by_three(rgba.get(), width, height);
    if (reduced.empty()) {
        std::fprintf(stderr, "%s: smaller than 3x3\n", argv[1]);
        return 1;
    }
    // The picture is opaque: RGB makes a smaller file, and decoding to RGBA gives alpha 255 again.
    std::vector<unsigned char> rgb;
    rgb.reserve(reduced.size() / 4 * 3);
    for (std::size_t i = 0; i < reduced.size(); i += 4) rgb.insert(rgb.end(), &reduced[i], &reduced[i] + 3);
    stbi_write_png_compression_level = 9;
    const int reduced_width = width / 3, reduced_height = height / 3;
    if (!stbi_write_png(argv[2], reduced_width, reduced_height, 3, rgb.data(), reduced_width * 3)) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    std::printf("%s: %dx%d\n", argv[2], reduced_width, reduced_height);
    return 0;
}
