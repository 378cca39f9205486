#!/usr/bin/env bash
# Builds the Windows release on this Debian machine: one static zuvo-agent.exe for x86-64
# Windows 10 and later, cross-compiled with mingw-w64, packed with a short Spanish text into
# build/dist/zuvo-agent-<version>-windows-x64.zip. The last line printed is the zip's path.
#
# OpenSSL and nghttp2 for the target come from scripts/build-windows-deps.sh, which builds them
# once per version and toolchain. Boost comes from Debian's headers; Boost.JSON is compiled in
# from its header-only form.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$PWD

. scripts/lib/install-missing.sh

packages=(
  cmake ninja-build ccache pkg-config
  g++-mingw-w64-x86-64 libboost1.81-dev libboost-json1.81-dev zip
)
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
if [ "${1:-}" = "--tests" ]; then packages+=(wine wine64); fi
install_missing "${packages[@]}"

ZUVO_WINDOWS_DEPS=$(scripts/build-windows-deps.sh)
export ZUVO_WINDOWS_DEPS
cmake --preset mingw-release >/dev/null
nice -n 10 cmake --build --preset mingw-release -j "$(nproc)"
exe=build/mingw-release/zuvo-agent.exe
scripts/check-imports.sh "$exe"

version=$(sed -n -e 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw-release/CMakeCache.txt)
mkdir -p build/dist
zip_path=$root/build/dist/zuvo-agent-$version-windows-x64.zip
stage=build/mingw-release/zip
rm -rf "$stage" "$zip_path"
mkdir -p "$stage"
# Without the symbols: a third of the size, and of no use on a user's PC.
x86_64-w64-mingw32-strip -o "$stage/zuvo-agent.exe" "$exe"
# Notepad and every Windows editor read a UTF-8 text with a byte order mark and CR LF line ends
# as meant, whatever the PC's code page.
{ printf '\357\273\277'; sed -e 's/$/\r/' packaging/windows/LEEME.txt; } >"$stage/LEEME.txt"
(cd "$stage" && zip -q -X "$zip_path" zuvo-agent.exe LEEME.txt)
echo "$zip_path"
