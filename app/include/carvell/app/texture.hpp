#pragma once
// A move-only owner of one OpenGL texture made from RGBA8 pixels decoded elsewhere.
// Every operation, the destructor included, runs on the thread that owns the GL context.
#include <cstdint>

#include <imgui.h>

namespace ImGuiExt {

class Texture {
public:
    enum class Filter { Linear = 0, Nearest = 1 };

    Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    ~Texture();

    // Uploads pixels decoded elsewhere (width * height RGBA8 values); invalid when empty.
    static Texture fromPixels(const unsigned char* rgba, int width, int height, Filter filter);

    bool isValid() const { return m_textureId != 0; }
    operator ImTextureID() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(m_textureId)); }
    float getAspectRatio() const;
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Called once before the GL context is destroyed: textures that outlive it
    // (function-local statics) then release nothing, since their names died with it.
    static void contextDestroyed();

private:
    Texture(std::uint64_t id, int width, int height) : m_textureId(id), m_width(width), m_height(height) {}
    void release();

    std::uint64_t m_textureId = 0;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace ImGuiExt
