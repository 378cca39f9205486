#!/usr/bin/env bash
# Installs whatever the build and the tests need that this Debian 12 machine lacks. Idempotent:
# when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/install-missing.sh

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-json1.81-dev libssl-dev libnghttp2-dev
  libgtest-dev libcurl4-openssl-dev curl nghttp2-client
  iproute2 util-linux python3
  libnss3-tools xdg-utils
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(g++-mingw-w64-x86-64 wine wine64 nginx chromium librsvg2-bin zbar-tools libplist-utils strace
             clang-format)
  # The page in the other engines: WebKitGTK (its WebDriver server, and the MiniBrowser that the
  # library package brings) on an X server of its own, and Firefox ESR.
  packages+=(webkit2gtk-driver libwebkit2gtk-4.1-0 xvfb firefox-esr)
fi

# Node.js may come from Debian (nodejs + npm) or from a vendor's package that carries npm itself.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

install_missing "${packages[@]}"
