// The icon path as the icon worker runs it: size and format checks, then libpng or
// libjpeg-turbo under their limits.
#include <cstddef>
#include <cstdint>

#include "carvell/core/icon_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const icons::DecodedIcon icon = icons::decode_icon(data, size);
    if (icon.ok() && icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) __builtin_trap();
    return 0;
}
