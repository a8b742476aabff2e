#pragma once
// Server icons from record bytes to textures, without decoding on the UI thread: the
// bytes are copied out for the icon worker, and its decoded pixels are uploaded here.
#include <cstdint>
#include <vector>

#include "carvell/app/texture.hpp"

struct Server;

namespace icons {

// UI thread, with g_servers_mutex held (as while drawing): uploads finished decodes into
// their records, then hands this record's icon to the worker if it has no texture and
// those bytes were never handed over. A refused icon is not tried again until its bytes
// change; a record keeps the first texture made.
void ensure_texture(std::vector<Server>& servers, Server& server);

// UI thread: the texture made for the record with this id (invalid while there is none).
// Textures of erased records are released by the next ensure_texture.
const ImGuiExt::Texture& icon_texture(std::uint64_t server_id);

}  // namespace icons
