// Textures from decoded pixels, the background picture, and the files compiled into the
// launcher. Needs a GL context: a hidden GLFW window (under Xvfb in the test run).
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <stb_image.h>

#include "carvell/app/background_picture.hpp"
#include "gl_context.hpp"
#include "carvell/app/romfs.hpp"
#include "carvell/app/texture.hpp"

namespace {

using ImGuiExt::Texture;

// Fixture for the tests that call GL: SetUp makes the shared window's context current before each
// one, and the helpers name_of, decoded, texels and drawn_over rely on that. Tests that touch no
// GL use plain TEST, so they still run where there is no display.
class Textures : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so no GL call happens
        // without a current context.
        if (!gl_context::window()) GTEST_SKIP() << "no display for a GL context";
        glfwMakeContextCurrent(gl_context::window());
    }
};

GLuint name_of(const Texture& texture) {
    // The conversion to ImTextureID carries the GL name. Going through uintptr_t lets the cast
    // compile where ImTextureID is a pointer, and the value is then narrowed to GLuint.
    return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(static_cast<ImTextureID>(texture)));
}

// An embedded picture decoded as the launcher decodes its pictures, then uploaded.
Texture decoded(const char* path) {
    const romfs::Resource picture = romfs::get(path);
    int width = 0, height = 0;
    // The 4 asks stb_image for RGBA whatever the file holds. A failed decode leaves a null
    // pointer, which fromPixels turns into an invalid texture, so callers check isValid() first.
    // The pixels are freed on return, after the upload.
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(picture.data()), static_cast<int>(picture.size()),
                              &width, &height, nullptr, 4),
        stbi_image_free);
    return Texture::fromPixels(rgba.get(), width, height, Texture::Filter::Linear);
}

// Two texels, dark grey and light grey, opaque.
const unsigned char kTwoTexels[8] = {0x40, 0x40, 0x40, 0xFF, 0xC0, 0xC0, 0xC0, 0xFF};

TEST_F(Textures, MissingOrEmptyPixelsGiveAnInvalidTexture) {
    Texture none = Texture::fromPixels(nullptr, 2, 1, Texture::Filter::Linear);
    EXPECT_FALSE(none.isValid());
    // With no height to divide by, an invalid texture is expected to report a ratio of exactly 1.
    EXPECT_EQ(none.getAspectRatio(), 1.0f);
    EXPECT_FALSE(Texture::fromPixels(kTwoTexels, 0, 1, Texture::Filter::Linear).isValid());
    EXPECT_FALSE(Texture::fromPixels(kTwoTexels, 2, 0, Texture::Filter::Nearest).isValid());
    EXPECT_FALSE(Texture::fromPixels(kTwoTexels, -2, 1, Texture::Filter::Nearest).isValid());
}

// The tests below build on this size: a third of it is 1280x720, the size of the reduced picture
// and of the frames compared.
TEST_F(Textures, EmbeddedBackgroundDecodesAt3840By2160) {
    Texture bg = decoded("assets/kep.jpg");
    ASSERT_TRUE(bg.isValid());
    EXPECT_EQ(bg.width(), 3840);
    EXPECT_EQ(bg.height(), 2160);
    EXPECT_FLOAT_EQ(bg.getAspectRatio(), 16.0f / 9.0f);
}

TEST_F(Textures, PixelsAreUploadedAsGiven) {
    Texture t = Texture::fromPixels(kTwoTexels, 2, 1, Texture::Filter::Nearest);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.width(), 2);
    EXPECT_EQ(t.height(), 1);
    unsigned char pixels[8] = {};
    glBindTexture(GL_TEXTURE_2D, name_of(t));
    // One row is 2 texels of 4 bytes, a multiple of GL's default pack alignment of 4, so the rows
    // need no padding and 8 bytes are enough.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(std::memcmp(pixels, kTwoTexels, 8), 0);
}

TEST_F(Textures, MovesHandOverOwnership) {
    Texture a = Texture::fromPixels(kTwoTexels, 2, 1, Texture::Filter::Linear);
    ASSERT_TRUE(a.isValid());
    // Noted before the move, because afterwards a no longer holds the name and the GL object could
    // not be followed.
    const GLuint name = name_of(a);
    Texture b(std::move(a));
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.width(), 0);
    EXPECT_TRUE(b.isValid());
    // Assigning b to itself through a reference must neither delete the GL object nor clear the
    // name.
    Texture& self = b;
    b = std::move(self);
    EXPECT_TRUE(b.isValid());
    EXPECT_TRUE(glIsTexture(name));
    b = Texture::fromPixels(kTwoTexels, 1, 1, Texture::Filter::Linear);  // the old one is deleted first
    // fromPixels ran while the old texture still existed, so the new one cannot have been given
    // the same name. A false answer therefore means the old object was deleted.
    EXPECT_FALSE(glIsTexture(name));
}

std::vector<unsigned char> texels(const Texture& texture) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(texture.width()) * texture.height() * 4);
    glBindTexture(GL_TEXTURE_2D, name_of(texture));
    // Rows are packed without gaps, so the buffer of width * height * 4 bytes is filled exactly,
    // whatever alignment was set before.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

TEST_F(Textures, BackgroundIsMadeOnceFromThePictureDecodedBeside) {
    background_picture::begin_decode();
    background_picture::begin_decode();  // a second call starts nothing new
    const Texture& made = background_picture::texture();
    ASSERT_TRUE(made.isValid());
    EXPECT_EQ(made.width(), 1280);  // a third of the 3840x2160 picture
    EXPECT_EQ(made.height(), 720);
    EXPECT_FLOAT_EQ(made.getAspectRatio(), 16.0f / 9.0f);
    // The addresses are compared, not the contents: both calls must hand out the same object.
    EXPECT_EQ(&background_picture::texture(), &made);
}

// Texel (3i+1, 3j+1) is where a 3x larger texture is sampled for framebuffer pixel (i, j).
// Fails when assets/kep.jpg changed and assets/kep_reduced.png was not made again.
TEST_F(Textures, EmbeddedReducedPictureHoldsTheFullPicturesSampledTexels) {
    const Texture full = decoded("assets/kep.jpg");
    ASSERT_TRUE(full.isValid());
    const Texture& reduced = background_picture::texture();
    ASSERT_EQ(reduced.width(), full.width() / 3);
    ASSERT_EQ(reduced.height(), full.height() / 3);
    const std::vector<unsigned char> big = texels(full);
    const std::vector<unsigned char> small = texels(reduced);
    int differing = 0;
    for (int j = 0; j < reduced.height(); ++j)
        for (int i = 0; i < reduced.width(); ++i) {
            const std::size_t at = (static_cast<std::size_t>(j) * reduced.width() + i) * 4;
            // For reduced pixel (2, 1) the source is column 7, row 4: texel 4 * 3840 + 7 = 15367,
            // byte 61468. In the reduced picture the same pixel starts at byte (1280 + 2) * 4 =
            // 5128.
            const std::size_t from = (static_cast<std::size_t>(3 * j + 1) * full.width() + 3 * i + 1) * 4;
            // Counts whole texels, alpha included, so a stale picture gives one failure with a
            // total instead of up to 921600 separate ones.
            differing += std::memcmp(&small[at], &big[from], 4) != 0;
        }
    EXPECT_EQ(differing, 0) << "make assets/kep_reduced.png again with tools/art/reduce_background";
}

// Framebuffer objects through GLFW's loader: the Windows GL headers stop at 1.1.
struct FramebufferCalls {
    using Gen = void(APIENTRY*)(GLsizei, GLuint*);
    using Bind = void(APIENTRY*)(GLenum, GLuint);
    using Attach = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint, GLint);
    using Delete = void(APIENTRY*)(GLsizei, const GLuint*);
    static constexpr GLenum kFramebuffer = 0x8D40;       // GL_FRAMEBUFFER
    static constexpr GLenum kColorAttachment0 = 0x8CE0;  // GL_COLOR_ATTACHMENT0
    // The four pointers are looked up when an object is constructed, so a context must be current
    // by then. A function the context lacks comes back null, which drawn_over checks before it
    // creates anything.
    Gen gen = reinterpret_cast<Gen>(glfwGetProcAddress("glGenFramebuffers"));
    Bind bind = reinterpret_cast<Bind>(glfwGetProcAddress("glBindFramebuffer"));
    Attach attach = reinterpret_cast<Attach>(glfwGetProcAddress("glFramebufferTexture2D"));
    Delete remove = reinterpret_cast<Delete>(glfwGetProcAddress("glDeleteFramebuffers"));
};

// Draws `texture` over the whole of a width x height off-screen framebuffer, as the background
// is drawn at that size, and reads the pixels back.
std::vector<unsigned char> drawn_over(const Texture& texture, int width, int height) {
    const FramebufferCalls fbo;
    if (!fbo.gen || !fbo.bind || !fbo.attach || !fbo.remove) {
        ADD_FAILURE() << "no framebuffer objects in this GL context";
        return {};
    }
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // Null data reserves the storage without filling it; the quad below covers every pixel before
    // anything is read.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    fbo.gen(1, &framebuffer);
    fbo.bind(FramebufferCalls::kFramebuffer, framebuffer);
    fbo.attach(FramebufferCalls::kFramebuffer, FramebufferCalls::kColorAttachment0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, width, height);
    glEnable(GL_TEXTURE_2D);
    // The target has been the bound texture since it was created. Without this bind the quad would
    // sample the surface it is being drawn into.
    glBindTexture(GL_TEXTURE_2D, name_of(texture));
    glBegin(GL_QUADS);
    // No matrix is set here, so these corners span the whole viewport only while the matrices are
    // identity. Texture row 0 goes to the bottom edge, and glReadPixels also starts at the bottom,
    // so row 0 of the result is row 0 of the texture.
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads from the framebuffer bound at that moment, so it has to come before framebuffer 0 is
    // bound again.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    fbo.bind(FramebufferCalls::kFramebuffer, 0);
    fbo.remove(1, &framebuffer);
    glDeleteTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

TEST_F(Textures, ReducedBackgroundDrawsTheSameFirstFrameAsTheFullPicture) {
    const Texture full = decoded("assets/kep.jpg");
    ASSERT_TRUE(full.isValid());
    const Texture& reduced = background_picture::texture();
    ASSERT_TRUE(reduced.isValid());
    // At 1280 pixels across, the centre of pixel i falls at (i + 0.5) * 3 = 3i + 1.5 in the full
    // picture, the exact centre of texel 3i + 1. Linear filtering then blends in no neighbour,
    // which is why both frames can be compared byte for byte. Another frame size would lose this.
    const std::vector<unsigned char> from_full = drawn_over(full, 1280, 720);
    const std::vector<unsigned char> from_reduced = drawn_over(reduced, 1280, 720);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // If all bytes equal the first one, the frame is blank, and two blank frames would pass the
    // comparison below.
    ASSERT_NE(std::count(from_full.begin(), from_full.end(), from_full[0]), static_cast<long>(from_full.size()))
        << "nothing was drawn";
    EXPECT_TRUE(from_full == from_reduced);
}

TEST(BackgroundReduction, KeepsTheMiddleTexelOfEachThreeByThreeBlock) {
    struct Case {
        int width, height, reduced_width, reduced_height;
    };
    // Leftover columns and rows are dropped: 7x5 gives 7 / 3 = 2 by 5 / 3 = 1. A side shorter than
    // 3 gives 0, and so an empty result.
    for (const Case c : {Case{3, 3, 1, 1}, Case{7, 5, 2, 1}, Case{9, 6, 3, 2}, Case{2, 9, 0, 0}, Case{9, 2, 0, 0}}) {
        std::vector<unsigned char> picture(static_cast<std::size_t>(c.width) * c.height * 4);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                unsigned char* texel = &picture[(static_cast<std::size_t>(y) * c.width + x) * 4];
                // Each texel stores its own coordinates, so the result shows which source texel
                // was taken. The sides stay below 10, so they fit in a byte.
                texel[0] = static_cast<unsigned char>(x);
                texel[1] = static_cast<unsigned char>(y);
                texel[2] = 7;
                texel[3] = 255;
            }
        const std::vector<unsigned char> reduced = background_picture::reduce_by_three(picture.data(), c.width, c.height);
        // ASSERT rather than EXPECT: the loops below index the result by the expected size and
        // would read past a shorter one.
        ASSERT_EQ(reduced.size(), static_cast<std::size_t>(c.reduced_width) * c.reduced_height * 4)
            << c.width << "x" << c.height;
        for (int j = 0; j < c.reduced_height; ++j)
            for (int i = 0; i < c.reduced_width; ++i) {
                const unsigned char* texel = &reduced[(static_cast<std::size_t>(j) * c.reduced_width + i) * 4];
                // In the 7x5 case, i = 1 and j = 0 must give the texel from column 4, row 1.
                EXPECT_EQ(texel[0], 3 * i + 1);
                EXPECT_EQ(texel[1], 3 * j + 1);
                EXPECT_EQ(texel[2], 7);
                EXPECT_EQ(texel[3], 255);
            }
    }
    EXPECT_TRUE(background_picture::reduce_by_three(nullptr, 9, 9).empty());
}

// One test, since the full texture, once made, stays for the rest of the process.
TEST_F(Textures, BackgroundDrawsTheReducedPictureUntilTheFramebufferOutgrowsIt) {
    const Texture& reduced = background_picture::texture();
    ASSERT_TRUE(reduced.isValid());
    // The scale tests draw the window at twice the size; where they run first (the Windows
    // build registers tests in another order), they may already have made the full picture.
    if (&background_picture::texture_for(1280, 720) != &reduced) {
        EXPECT_EQ(background_picture::texture_for(1280, 720).width(), 3840);
        GTEST_SKIP() << "an earlier test in this process made the full picture";
    }
    EXPECT_EQ(&background_picture::texture_for(1280, 720), &reduced);
    EXPECT_EQ(&background_picture::texture_for(800, 600), &reduced);
    // Held as a pointer because the answer changes between calls, from the reduced picture to the
    // full one, and a reference could not be pointed at the new one.
    const Texture* drawn = &background_picture::texture_for(1920, 1080);
    ASSERT_TRUE(drawn->isValid());
    while (drawn->width() != 3840) {  // the worker decodes meanwhile; the reduced one is drawn until then
        EXPECT_EQ(drawn, &reduced);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        drawn = &background_picture::texture_for(1920, 1080);
    }
    EXPECT_EQ(drawn->height(), 2160);
    EXPECT_NE(drawn, &reduced);
    EXPECT_EQ(&background_picture::texture_for(1280, 720), drawn);  // no going back and forth
    EXPECT_EQ(&background_picture::texture_for(1280, 721), drawn);
}

TEST(Romfs, PathsResolveExactly) {
    for (const char* path : {"fonts/JetBrainsMono.ttf", "fonts/codicons.ttf", "fonts/JetBrainsMono-Bold.ttf",
                             "assets/kep.jpg", "assets/kep_reduced.png", "assets/logov1.PNG", "locales/en_US.json",
                             "locales/sv_SE.json"}) {
        // The lookup is case-sensitive: logov1.PNG is found here, while logov1.png below is not.
        EXPECT_TRUE(romfs::exists(path)) << path;
        EXPECT_GT(romfs::get(path).size(), 0u) << path;
    }
    EXPECT_FALSE(romfs::exists("assets/logov1.png"));
    // An unknown path throws instead of giving an empty resource, so a misspelt name cannot pass
    // for an empty file.
    EXPECT_THROW(romfs::get("assets/logov1.png"), std::invalid_argument);
    EXPECT_EQ(romfs::get("locales/sv_SE.json").size(), 1u);
    EXPECT_TRUE(romfs::exists("fonts/DroidSansFallback.ttf"));  // glyphs of other scripts
    EXPECT_TRUE(romfs::exists("icons/window-32.png"));  // the window's own icon
    // The count covers every embedded file, including six not named in this test, so adding or
    // removing one means changing this number.
    EXPECT_EQ(romfs::list().size(), 16u);
}

}  // namespace
