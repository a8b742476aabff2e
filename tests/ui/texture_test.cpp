// Textures from encoded images, and the files compiled into the launcher. Needs a GL
// context: a hidden GLFW window (under Xvfb in the test run).
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "background_picture.hpp"
#include "romfs.hpp"
#include "texture.hpp"

namespace {

using ImGuiExt::Texture;

// One hidden window serves the whole suite: its GL context is made current once and stays so for
// each test, since creating, reading and deleting textures all need it. Without a display the
// window stays null and the tests are skipped rather than failed.
class Textures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (glfwInit()) {
            glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
            window = glfwCreateWindow(16, 16, "textures", nullptr, nullptr);
            if (window) glfwMakeContextCurrent(window);
        }
    }
    static void TearDownTestSuite() {
        if (window) glfwDestroyWindow(window);
        window = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the bodies can rely on a
        // current context.
        if (!window) GTEST_SKIP() << "no display for a GL context";
    }
    static GLFWwindow* window;
};
GLFWwindow* Textures::window = nullptr;

std::vector<unsigned char> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 2x1 grey-scale PNG (grey 0x40 and 0xC0), written out by hand.
const unsigned char kGreyPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0xF3, 0x7E, 0xD4, 0x30, 0x00, 0x00, 0x00,
    0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x70, 0x38, 0x00, 0x00, 0x01, 0x02, 0x00, 0xC1, 0x0A, 0xA6,
    0x79, 0x3D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Covers three ways to fail: no bytes, bytes in no known image format, and a path that does not
// exist. Each must give an invalid texture instead of an exception, and an invalid one still
// reports a usable aspect ratio of 1.
TEST_F(Textures, EmptyOrUndecodableBytesGiveAnInvalidTexture) {
    Texture none = Texture::fromImage(nullptr, 0, Texture::Filter::Linear);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getAspectRatio(), 1.0f);
    const unsigned char junk[] = "not an image at all";
    EXPECT_FALSE(Texture::fromImage(junk, sizeof junk, Texture::Filter::Linear).isValid());
    EXPECT_FALSE(Texture::fromImage("/no/such/file.png", Texture::Filter::Nearest).isValid());
}

TEST_F(Textures, EmbeddedBackgroundDecodesAt3840By2160) {
    Texture bg = Texture::fromImage(romfs::get("assets/kep.jpg").span(), Texture::Filter::Linear);
    ASSERT_TRUE(bg.isValid());
    EXPECT_EQ(bg.width(), 3840);
    EXPECT_EQ(bg.height(), 2160);
    EXPECT_FLOAT_EQ(bg.getAspectRatio(), 16.0f / 9.0f);
}

// Reads the pixels back from GL to check the conversion: each grey value is repeated for red,
// green and blue, and alpha is filled in as opaque, so 0x40 becomes 40 40 40 FF.
TEST_F(Textures, GreyScalePngBecomesRgba) {
    Texture t = Texture::fromImage(kGreyPng, sizeof kGreyPng, Texture::Filter::Nearest);
    ASSERT_TRUE(t.isValid());
    unsigned char pixels[8] = {};
    // The ImGui texture id carries the GL texture name as a pointer-sized value, so the casts turn
    // it back into a number.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(static_cast<ImTextureID>(t))));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    const unsigned char expected[8] = {0x40, 0x40, 0x40, 0xFF, 0xC0, 0xC0, 0xC0, 0xFF};
    EXPECT_EQ(std::memcmp(pixels, expected, 8), 0);
}

// Follows one GL texture name through a move construction, a self-move and a replacement, to show
// that it is neither lost nor deleted too early.
TEST_F(Textures, MovesHandOverOwnership) {
    auto png = file_bytes(CARVELL_TEST_DATA "/../../tools/kiv_server/demo/harbour.png");
    Texture a = Texture::fromImage(png.data(), static_cast<int>(png.size()), Texture::Filter::Linear);
    ASSERT_TRUE(a.isValid());
    // Kept apart from the objects, so that GL can be asked about the texture after its owner has
    // changed.
    const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(static_cast<ImTextureID>(a)));
    Texture b(std::move(a));
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.width(), 0);
    EXPECT_TRUE(b.isValid());
    // Through the reference, the next line is a self-move that compilers do not warn about. It
    // must not delete the texture that b still owns.
    Texture& self = b;
    b = std::move(self);
    EXPECT_TRUE(b.isValid());
    EXPECT_TRUE(glIsTexture(name));
    b = Texture::fromImage(kGreyPng, sizeof kGreyPng, Texture::Filter::Linear);  // the old one is deleted first
    // The new texture was created while the old name was still in use, so it cannot have been
    // given the same name. A false here therefore means that the old texture is gone.
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(Textures, BackgroundIsMadeOnceFromThePictureDecodedBeside) {
    background_picture::begin_decode();
    background_picture::begin_decode();  // a second call starts nothing new
    const Texture& made = background_picture::texture();
    ASSERT_TRUE(made.isValid());
    EXPECT_EQ(made.width(), 3840);
    EXPECT_EQ(made.height(), 2160);
    // The same address shows that a later call returns the stored texture and does not make
    // another.
    EXPECT_EQ(&background_picture::texture(), &made);
}

// Needs no GL context, so it is outside the fixture and runs without a display too.
TEST(Romfs, PathsResolveExactly) {
    for (const char* path : {"fonts/JetBrainsMono.ttf", "fonts/codicons.ttf", "fonts/JetBrainsMono-Bold.ttf",
                             "assets/kep.jpg", "assets/logov1.PNG", "locales/en_US.json", "locales/sv_SE.json"}) {
        EXPECT_TRUE(romfs::exists(path)) << path;
        EXPECT_GT(romfs::get(path).size(), 0u) << path;
    }
    // Lookup is case-sensitive: the file is embedded with the ending .PNG, and get() throws for an
    // unknown path instead of returning empty data.
    EXPECT_FALSE(romfs::exists("assets/logov1.png"));
    EXPECT_THROW(romfs::get("assets/logov1.png"), std::invalid_argument);
    EXPECT_EQ(romfs::get("locales/sv_SE.json").size(), 1u);
    EXPECT_TRUE(romfs::exists("fonts/DroidSansFallback.ttf"));  // glyphs of other scripts
    // Counts all embedded files, eight of which are named above, so adding or removing one means
    // changing this number.
    EXPECT_EQ(romfs::list().size(), 13u);
}

}  // namespace
