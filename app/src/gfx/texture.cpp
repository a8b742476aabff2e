/*
 * Turns RGBA bytes in memory into OpenGL textures, each name owned by one object that deletes it.
 * fromPixels rejects unusable input, the helpers create and upload, and a move passes the name on
 * and leaves 0 behind. One flag shared by all objects stops deletion after contextDestroyed, since
 * the names die with their context.
 */
#include "carvell/app/texture.hpp"

#include <GLFW/glfw3.h>
// GL_CLAMP_TO_EDGE is GL 1.2: the Windows GL header stops at 1.1.
#include <GL/glext.h>

namespace ImGuiExt {

namespace {

bool g_context_alive = true;

GLint getGLFilter(Texture::Filter filter) { return filter == Texture::Filter::Linear ? GL_LINEAR : GL_NEAREST; }

// A new texture name, bound, with both filters set.
GLuint generateFilteredTexture(Texture::Filter filter) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, getGLFilter(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, getGLFilter(filter));
    // Pictures do not tile: linear filtering at an edge must not blend in the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

GLuint createSimpleTextureFromRGBA8Array(const unsigned char* pixels, int width, int height, Texture::Filter filter) {
    GLuint texture = generateFilteredTexture(filter);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

}  // namespace

Texture::Texture(Texture&& other) noexcept
    : m_textureId(other.m_textureId), m_width(other.m_width), m_height(other.m_height) {
    other.m_textureId = 0;
    other.m_width = other.m_height = 0;
}

Texture& Texture::operator=(Texture&& other) noexcept {
    if (this == &other) return *this;
    // The old name goes first, or overwriting it would leak the texture.
    release();
    m_textureId = other.m_textureId;
    m_width = other.m_width;
    m_height = other.m_height;
    other.m_textureId = 0;
    other.m_width = other.m_height = 0;
    return *this;
}

Texture::~Texture() { release(); }

void Texture::release() {
    if (m_textureId != 0 && g_context_alive) {
        GLuint name = static_cast<GLuint>(m_textureId);
        glDeleteTextures(1, &name);
    }
    // Cleared even when nothing was deleted, so a second release cannot delete a name GL has since
    // handed out again.
    m_textureId = 0;
}

void Texture::contextDestroyed() { g_context_alive = false; }

Texture Texture::fromPixels(const unsigned char* rgba, int width, int height, Filter filter) {
    if (rgba == nullptr || width <= 0 || height <= 0) return {};
    return Texture(createSimpleTextureFromRGBA8Array(rgba, width, height, filter), width, height);
}

float Texture::getAspectRatio() const {
    // An empty or moved-from texture counts as square, which avoids dividing by zero; 200 by 100
    // gives 2.0.
    if (m_height == 0) return 1.0f;
    return static_cast<float>(m_width) / static_cast<float>(m_height);
}

}  // namespace ImGuiExt
