/*
 * Turns the icon bytes held in server records into textures, leaving the decoding to a worker.
 * Each pass forgets the textures of erased records, uploads what the worker has finished for any
 * record, and then requests a decode for the one server given. An icon therefore normally appears
 * on a later pass than the one that asked for it. Record id and icon generation tie a result to
 * the bytes it came from.
 */
#include "carvell/app/icon_textures.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "carvell/core/icon_worker.hpp"
#include "carvell/core/state.hpp"

namespace icons {

namespace {

// The icon textures, by record id: the UI's side of the records.
std::unordered_map<std::uint64_t, ImGuiExt::Texture>& textures() {
    static std::unordered_map<std::uint64_t, ImGuiExt::Texture> made;
    return made;
}

// An entry whose texture is not valid counts as none.
bool has_texture(std::uint64_t id) {
    auto it = textures().find(id);
    return it != textures().end() && it->second.isValid();
}

void drop_erased(const std::vector<Server>& servers) {
    if (textures().empty()) return;
    std::unordered_set<std::uint64_t> ids;
    for (const Server& s : servers) ids.insert(s.id);
    std::erase_if(textures(), [&](const auto& entry) { return !ids.contains(entry.first); });
}

void upload_finished(std::vector<Server>& servers) {
    for (DecodeResult& result : icon_worker().takeResults()) {
        auto record = std::find_if(servers.begin(), servers.end(),
                                   [&](const Server& s) { return s.id == result.server_id; });
        if (record == servers.end()) continue;  // erased meanwhile
        Image& image = record->image;
        // Results for bytes that have since changed are stale: the new bytes get their own decode.
        if (has_texture(record->id) || image.icon_generation != result.generation || !result.icon.ok()) continue;
        textures()[record->id] = ImGuiExt::Texture::fromPixels(result.icon.rgba.data(), result.icon.width, result.icon.height,
                                                      ImGuiExt::Texture::Filter::Linear);
    }
}

void request_decode(Server& server) {
    Image& image = server.image;
    if (has_texture(server.id) || !image.icon || image.icon_bytes == 0) return;
    // One request for each generation, even if its decode fails: after a request for generation 5,
    // further calls return here until the generation changes.
    if (image.decode_requested == image.icon_generation) return;
    image.decode_requested = image.icon_generation;
    // One byte past the limit is enough for the decoder to refuse it by size.
    const std::size_t copied = std::min(image.icon_bytes, kMaxIconBytes + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.icon.get());
    // The request carries its own copy of the bytes, so the record may change or go while the
    // worker decodes.
    icon_worker().post(DecodeRequest{server.id, image.icon_generation, std::vector<unsigned char>(bytes, bytes + copied),
                                     server.ip + ":" + server.port});
}

}  // namespace

// The server must be an element of the list, since results find their record there by id.
void ensure_texture(std::vector<Server>& servers, Server& server) {
    drop_erased(servers);
    upload_finished(servers);
    request_decode(server);
}

const ImGuiExt::Texture& icon_texture(std::uint64_t server_id) {
    // Static, so the reference returned for an unknown id stays valid. A reference to a stored
    // texture lasts until its record's entry is dropped.
    static const ImGuiExt::Texture none;
    auto it = textures().find(server_id);
    return it == textures().end() ? none : it->second;
}

}  // namespace icons
