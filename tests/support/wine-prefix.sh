#!/bin/sh
# The one way Windows programs run under Wine here, for the platform layer's tests, the .exe's
# tests and the benchmarks of the .exe alike: a prefix of their own in a folder, with one set of
# settings.
#
#   wine-prefix.sh make <folder> [<stand-in.exe>]
#       makes a fresh prefix in <folder>/prefix, with <folder>/home as its HOME; takes a few
#       seconds. With the stand-in (tests/windows/programs/stand_in.cpp), copies of it in
#       <folder>/bin under the names of the Windows programs that the agent starts, found before
#       Wine's own.
#   wine-prefix.sh run <folder> <program.exe> [<argument>...]
#       runs the program in that prefix. The program takes over this process (exec), so a
#       signal sent to this process reaches Wine, and through Wine the program.
#   wine-prefix.sh end <folder>
#       ends the prefix's Wine server and whatever still runs in it; the folder stays.
#   wine-prefix.sh once <program.exe> [<argument>...]
#       make, run and end in a scratch folder that goes away afterwards; the program's status.
#
# The settings: no display (Wine then opens no window, makes no menu entries and asks to install
# no Mono or Gecko, which nothing here needs), no debug output, and HOME inside the folder (Wine
# links the profile's Downloads and Documents to folders of HOME); none of the caller's own Wine
# or XDG settings count.
set -eu

# The Windows programs the agent starts, each played by a copy of the stand-in.
stand_ins="certutil powershell explorer rundll32"

usage() {
  echo "usage: wine-prefix.sh make <folder> [<stand-in.exe>] | run <folder> <program.exe> [<argument>...]" >&2
  echo "       | end <folder> | once <program.exe> [<argument>...]" >&2
  exit 2
}

# The environment of every Wine process of the prefix in <folder>.
settings() {
  folder=$(cd "$1" && pwd)
  unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME WINEPATH
  export WINEPREFIX="$folder/prefix" HOME="$folder/home" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
  if [ -d "$folder/bin" ]; then
    # Z:\ is the root of this machine's file system in every prefix.
    WINEPATH="Z:$(printf '%s' "$folder/bin" | tr / '\\')"
    export WINEPATH
  fi
}

make_prefix() {
  mkdir -p "$1/home"
  if [ -n "${2:-}" ]; then
    mkdir -p "$1/bin"
    for name in $stand_ins; do
      cp "$2" "$1/bin/$name.exe"
    done
  fi
  settings "$1"
  if ! wine wineboot --init >/dev/null 2>&1; then
    echo "wine-prefix.sh: wineboot failed in $WINEPREFIX" >&2
    exit 1
  fi
}

end_prefix() {
  settings "$1"
  wineserver -k 2>/dev/null || true
  timeout 10 wineserver -w 2>/dev/null || true
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
make)
  [ $# -ge 1 ] && [ $# -le 2 ] || usage
  make_prefix "$@"
  ;;
run)
  [ $# -ge 2 ] || usage
  settings "$1"
  shift
  exec wine "$@"
  ;;
end)
  [ $# -eq 1 ] || usage
  end_prefix "$1"
  ;;
once)
  [ $# -ge 1 ] || usage
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-wine-XXXXXX")
  trap 'end_prefix "$scratch"; rm -rf "$scratch"' EXIT
  trap 'exit 130' INT TERM
  make_prefix "$scratch"
  status=0
  wine "$@" || status=$?
  exit "$status"
  ;;
*) usage ;;
esac
