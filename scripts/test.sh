#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit, engine, agent,
# browser and fuzz-input suites, the same suites but the browser's under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows release zip with its .exe's black-box suite under Wine,
# and the Windows cross-compile of the platform layer with its tests under Wine; it also builds
# what the run command builds (the release preset), which no test covers otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
jobs=$(nproc)

# Unformatted C++ fails the run before anything is built.
scripts/check-format.sh

# The Windows release first: the whole agent cross-built into one static .exe, checked to import
# Windows' own DLLs only, and zipped. The dev suites run that .exe under Wine too.
scripts/build-windows.sh --tests

cmake --preset dev -DZUVO_WINDOWS_AGENT="$PWD/build/mingw-release/zuvo-agent.exe" >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# The browser tests (label browser) ran once above: they test the page in the engines, and what
# they ask of the agent the agent's own tests ask of it under the sanitizers here.
ctest --preset asan -j "$jobs" -LE browser

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw -j "$jobs"

# What scripts/run-agent.sh builds: -O3 meets warnings the other builds never see.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
