#!/usr/bin/env bash
# The exact Debian source packages (and the one npm package) the released packages are
# built from, for the corresponding source: `apt-get source NAME=VERSION` fetches each.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Debian source packages (Debian 12, and Debian 13 for Dear ImGui, GLFW, HarfBuzz and SQLite) compiled into or"
echo "linked with the Carvell Online packages."
echo "Fetch one with: apt-get source NAME=VERSION"
echo
# Built from their sources by scripts/windows and scripts/linux_static_deps.
for dsc in third_party/cache/src/*.dsc; do
  [ -f "$dsc" ] || continue
  printf '%s=%s\n' "$(sed -n 's/^Source: //p' "$dsc")" "$(sed -n 's/^Version: //p' "$dsc" | head -n 1)"
done
# Headers, fonts and compiler runtimes taken from the installed packages.
for pkg in nlohmann-json3-dev libspdlog-dev libfmt-dev libstb-dev fonts-jetbrains-mono fonts-droid-fallback \
           libstdc++-12-dev libgcc-12-dev mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix; do
  dpkg-query -W -f='${source:Package}=${source:Version}\n' "$pkg" 2>/dev/null || echo "# $pkg: not installed here"
done | sort -u
echo
echo "From the npm registry: @vscode/codicons 0.0.45 (dist/codicon.ttf), checked by scripts/setup."
