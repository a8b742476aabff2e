# Dependencies from Debian's packages.
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(WOLFSSL REQUIRED IMPORTED_TARGET wolfssl)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(glfw3 3.3 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)

add_library(carvell::imgui ALIAS PkgConfig::IMGUI)
add_library(carvell::wolfssl ALIAS PkgConfig::WOLFSSL)
add_library(carvell::stb ALIAS PkgConfig::STB)
add_library(carvell::glfw ALIAS glfw)
add_library(carvell::gl ALIAS OpenGL::GL)
add_library(carvell::json ALIAS nlohmann_json::nlohmann_json)
add_library(carvell::spdlog ALIAS spdlog::spdlog)

set(CARVELL_FONT_DIR /usr/share/fonts/truetype/jetbrains-mono)
