#include "icon_textures.hpp"

#include <algorithm>

#include "icon_worker.hpp"
#include "state.hpp"

namespace icons {

namespace {

void upload_finished(std::vector<Server>& servers) {
    for (DecodeResult& result : icon_worker().takeResults()) {
        auto record = std::find_if(servers.begin(), servers.end(),
                                   [&](const Server& s) { return s.id == result.server_id; });
        if (record == servers.end()) continue;  // erased meanwhile
        Image& image = record->image;
        // Results for bytes that have since changed are stale: the new bytes get their own decode.
        if (image.texture.isValid() || image.icon_generation != result.generation || !result.icon.ok()) continue;
        image.texture = ImGuiExt::Texture::fromPixels(result.icon.rgba.data(), result.icon.width, result.icon.height,
                                                      ImGuiExt::Texture::Filter::Linear);
    }
}

void request_decode(Server& server) {
    Image& image = server.image;
    if (image.texture.isValid() || !image.icon || image.icon_bytes == 0) return;
    if (image.decode_requested == image.icon_generation) return;
    image.decode_requested = image.icon_generation;
    // One byte past the limit is enough for the decoder to refuse it by size.
    const std::size_t copied = std::min(image.icon_bytes, kMaxIconBytes + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.icon.get());
    icon_worker().post(DecodeRequest{server.id, image.icon_generation, std::vector<unsigned char>(bytes, bytes + copied),
                                     server.ip + ":" + server.port});
}

}  // namespace

void ensure_texture(std::vector<Server>& servers, Server& server) {
    upload_finished(servers);
    request_decode(server);
}

}  // namespace icons
