#include "carvell/app/texture.hpp"

#include <set>
#include <string>

#include <GLFW/glfw3.h>
#include <GL/glext.h>
#include <stb_image.h>

namespace ImGuiExt {

namespace {

bool g_context_alive = true;

GLint getGLFilter(Texture::Filter filter) { return filter == Texture::Filter::Linear ? GL_LINEAR : GL_NEAREST; }

// A new texture name, bound, with both filters set.
GLuint generateFilteredTexture(Texture::Filter filter) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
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

// Like the simple form, with the unpack row length reset; the texture stays bound.
GLuint createTextureFromRGBA8Array(const unsigned char* pixels, int width, int height, Texture::Filter filter) {
    GLuint texture = generateFilteredTexture(filter);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return texture;
}

bool isOpenGLVersionAtLeast(std::uint8_t major, std::uint8_t minor) {
    static GLint context_major = 0;
    static GLint context_minor = 0;
    if (context_major == 0 || context_minor == 0) {
        glGetIntegerv(GL_MAJOR_VERSION, &context_major);
        glGetIntegerv(GL_MINOR_VERSION, &context_minor);
    }
    return context_major > major || (context_major == major && context_minor >= minor);
}

bool isOpenGLExtensionSupported(const char* name) {
    static std::set<std::string> extensions;
    if (extensions.empty()) {
        // glGetStringi is not in the GL 1.1 export set of every platform; ask the context.
        using GetStringi = const GLubyte*(APIENTRY*)(GLenum, GLuint);
        auto getStringi = reinterpret_cast<GetStringi>(glfwGetProcAddress("glGetStringi"));
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; getStringi && i < count; ++i)
            if (const GLubyte* ext = getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
                extensions.insert(reinterpret_cast<const char*>(ext));
    }
    return extensions.count(name) != 0;
}

GLuint createMultisampleTextureFromRGBA8Array(const unsigned char* pixels, int width, int height,
                                              Texture::Filter filter) {
    GLuint texture = createTextureFromRGBA8Array(pixels, width, height, filter);
    if (filter == Texture::Filter::Nearest) return texture;
    if (!isOpenGLVersionAtLeast(3, 2)) return texture;
    if (!isOpenGLExtensionSupported("GL_ARB_texture_multisample")) return texture;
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
    m_textureId = 0;
}

void Texture::contextDestroyed() { g_context_alive = false; }

Texture Texture::fromImage(const std::uint8_t* buffer, int size, Filter filter) {
    if (size <= 0 || buffer == nullptr) return {};
    int width = 0, height = 0;
    unsigned char* pixels = stbi_load_from_memory(buffer, size, &width, &height, nullptr, 4);
    if (!pixels) return {};
    GLuint name = createSimpleTextureFromRGBA8Array(pixels, width, height, filter);
    stbi_image_free(pixels);
    return Texture(name, width, height);
}

Texture Texture::fromPixels(const unsigned char* rgba, int width, int height, Filter filter) {
    if (rgba == nullptr || width <= 0 || height <= 0) return {};
    return Texture(createSimpleTextureFromRGBA8Array(rgba, width, height, filter), width, height);
}

Texture Texture::fromImage(std::span<const std::byte> buffer, Filter filter) {
    return fromImage(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<int>(buffer.size()), filter);
}

Texture Texture::fromImage(const char* path, Filter filter) {
    int width = 0, height = 0;
    unsigned char* pixels = stbi_load(path, &width, &height, nullptr, 4);
    if (!pixels) return {};
    GLuint name = createMultisampleTextureFromRGBA8Array(pixels, width, height, filter);
    stbi_image_free(pixels);
    return Texture(name, width, height);
}

float Texture::getAspectRatio() const {
    if (m_height == 0) return 1.0f;
    return static_cast<float>(m_width) / static_cast<float>(m_height);
}

}  // namespace ImGuiExt
