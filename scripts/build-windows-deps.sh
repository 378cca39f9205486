#!/usr/bin/env bash
# Builds the Windows build's dependencies on this Debian machine: OpenSSL and nghttp2 for x86-64
# Windows, static, cross-compiled with mingw-w64 from Debian's own source packages (the versions
# this suite ships). They are kept outside the checkout under a folder named by their versions and
# the toolchain's, so a second run on the same machine only finds them. The one line printed on
# standard output is their prefixes, separated by ";", as ZUVO_WINDOWS_DEPS takes them
# (scripts/build-windows.sh hands them to the mingw-release preset).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$PWD

. scripts/lib/install-missing.sh
install_missing cmake ninja-build perl make dpkg-dev g++-mingw-w64-x86-64 >&2

triple=x86_64-w64-mingw32
jobs=$(nproc)

# Where the built dependencies are kept, outside the checkout, for every checkout on the machine.
if [ -w /var/cache ]; then
  deps_cache=/var/cache/zuvo-windows-deps
else
  deps_cache=${XDG_CACHE_HOME:-$HOME/.cache}/zuvo-windows-deps
fi
mkdir -p "$deps_cache"
# One build of the dependencies at a time on this machine; what an interrupted one left goes.
exec 9>"$deps_cache/lock"
flock 9
rm -rf "$deps_cache"/work.*

# A private source list made from the machine's own Debian entries, with its own lists folder:
# the machine's apt setup is left as it was.
apt_dir=$deps_cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -e 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n -e 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
else
  : >"$apt_dir/sources.list"
fi
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
mkdir -p "$apt_dir/cache/archives/partial"

# Versions of a source package in the private lists, newest first.
source_versions() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n -e 's/^Version: //p' | sort -u -r -V
}

toolchain="gcc$($triple-g++-posix -dumpfullversion)-mingw$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
prefixes=$deps_cache/$toolchain
mkdir -p "$prefixes"
online=no
if apt-get "${apt_opts[@]}" update -qq 2>/dev/null; then online=yes; fi

build_openssl() {  # <source folder> <prefix>
  # no-module: the legacy provider compiled in, not a DLL beside the program.
  (cd "$1" &&
    ./Configure mingw64 --cross-compile-prefix=$triple- --prefix="$2" --libdir=lib \
      no-shared no-tests no-module -D_WIN32_WINNT=0x0A00 >/dev/null &&
    nice -n 10 make -s -j"$jobs" build_libs >/dev/null &&
    make -s install_dev >/dev/null)
}

# nghttp2 1.52 takes clock_gettime (winpthread has one) over GetTickCount64 when both exist, and
# then calls a fallback it compiled out: the library would not link. GetTickCount64 it is.
build_nghttp2() {  # <source folder> <prefix>
  cmake -S "$1" -B "$1/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$2" -DCMAKE_INSTALL_LIBDIR=lib \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DHAVE_CLOCK_GETTIME=OFF >/dev/null
  nice -n 10 cmake --build "$1/build" -j "$jobs" >/dev/null
  cmake --install "$1/build" >/dev/null
}

# dependency <source package>: prints the prefix of that package built for the target, building
# it first unless built before. The newest version whose source the mirror serves is taken (a
# security update can be listed before its files reach the mirror).
dependency() {
  local pkg=$1 version prefix work recipe
  # A change to how the package is built makes a new folder, as a new version does.
  recipe=$(declare -f "build_$pkg" | sha256sum | cut -c1-8)
  if [ "$online" = yes ]; then
    for version in $(source_versions "$pkg"); do
      prefix=$prefixes/$pkg-$version-$recipe
      if [ -f "$prefix/.complete" ]; then echo "$prefix"; return; fi
      work=$(mktemp -d "$deps_cache/work.XXXXXX")
      if (cd "$work" && apt-get "${apt_opts[@]}" source -qq "$pkg=$version" >/dev/null 2>&1); then
        echo "building $pkg $version for $triple into $prefix" >&2
        rm -rf "$prefix"
        "build_$pkg" "$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*")" "$prefix" >&2
        rm -rf "$prefix/share" "$prefix/bin" "$work"
        touch "$prefix/.complete"
        echo "$prefix"
        return
      fi
      echo "the mirror does not serve the source of $pkg $version" >&2
      rm -rf "$work"
    done
  fi
  # No mirror now: the newest build already made with this toolchain will do.
  for prefix in $(ls -d "$prefixes/$pkg"-*-"$recipe" 2>/dev/null | sort -r -V); do
    if [ -f "$prefix/.complete" ]; then echo "$prefix"; return; fi
  done
  echo "build-windows-deps: no source of $pkg can be fetched and none is built" >&2
  return 1
}

openssl_prefix=$(dependency openssl)
nghttp2_prefix=$(dependency nghttp2)
echo "$openssl_prefix;$nghttp2_prefix"
