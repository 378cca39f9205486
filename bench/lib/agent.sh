# The real agent, started once per run and shared by the agent benchmarks: the Linux build's, or
# with BENCH_AGENT_EXE the Windows .exe under Wine; and calls to its API.

# The real agent with its data folder, home and received folder in the temporary folder, and
# stand-ins first on PATH: a file dialog that "chooses" the large file, and no-ops for the
# browser start and the trust-store tool. With BENCH_AGENT_EXE, the Windows agent under Wine.
need_agent() {
  [ -n "${AGENT_PID:-}" ] && return 0
  need_files
  a=$TMP/agent
  mkdir -p "$a/home"
  if [ -n "$AGENT_EXE" ]; then
    start_wine_agent "$a"
  else
    start_linux_agent "$a"
  fi
  # The first start of a Wine prefix takes a while longer than the agent itself.
  i=0
  while ! grep -q 'token=' "$a/out" 2>/dev/null; do
    kill -0 "$AGENT_PID" 2>/dev/null || die "the agent ended: $(cat "$a/err")"
    [ "$i" -lt 1200 ] || die "the agent printed no banner in 120 s"
    sleep 0.1
    i=$((i + 1))
  done
  line=$(grep -m1 'token=' "$a/out")
  TOKEN=${line##*token=}
  AGENT_PORT=$(printf '%s\n' "$line" | sed -n 's|.*https://[^/]*:\([0-9]*\)/.*|\1|p')
  [ -n "$TOKEN" ] && [ -n "$AGENT_PORT" ] || die "no token or port in the banner: $line"
  wait_tls "$AGENT_PORT" || die "the agent's app server does not answer"
  [ -z "$AGENT_EXE" ] || find_wineserver
}

start_linux_agent() {
  local a=$1
  [ -x "$AGENT" ] || die "$AGENT is missing: cmake --build --preset release (or dev)"
  mkdir -p "$a/appdata" "$a/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "%s"\n' "$WWW/big.bin" >"$a/bin/zenity"
  printf '#!/bin/sh\nexit 0\n' >"$a/bin/xdg-open"
  printf '#!/bin/sh\nexit 0\n' >"$a/bin/certutil"
  chmod +x "$a/bin/zenity" "$a/bin/xdg-open" "$a/bin/certutil"
  ${PIN_SERVER[@]+"${PIN_SERVER[@]}"} env HOME="$a/home" LOCALAPPDATA="$a/appdata" \
    PATH="$a/bin:$PATH" DISPLAY=:bench "$AGENT" >"$a/out" 2>"$a/err" &
  AGENT_PID=$!
  STARTED="$STARTED $AGENT_PID"
  AGENT_CPU_PIDS=$AGENT_PID
}

# Z:\ is the root of this machine's file system in every Wine prefix.
windows_path() {
  printf 'Z:%s' "$1" | tr / '\\'
}

# The Windows agent in a fresh Wine prefix in the temporary folder, made as the .exe's tests make
# theirs (tests/support/wine-prefix.sh), with the same stand-in first on Wine's PATH: the picker
# (powershell) "chooses" the large file, the trust step (certutil) and the browser start
# (rundll32) do nothing.
start_wine_agent() {
  local a=$1
  command -v wine >/dev/null || die "wine is missing (Debian packages wine and wine64)"
  # The Linux builds make the stand-in only when asked, and it may be older than its source.
  if ! cmake --build "$BUILD" --target zuvo_stand_in >"$a/stand-in.log" 2>&1 || [ ! -f "$STAND_IN" ]; then
    die "the stand-in (target zuvo_stand_in) did not build in $BUILD, which needs mingw-w64" \
      "(Debian package g++-mingw-w64-x86-64) when it is configured: $(tail -3 "$a/stand-in.log")"
  fi
  WINE_FOLDER=$a/wine
  mkdir -p "$WINE_FOLDER"
  "$WINE_HARNESS" make "$WINE_FOLDER" "$STAND_IN" || die "no Wine prefix could be made in $WINE_FOLDER"
  printf '%s\r\n' "$(windows_path "$WWW/big.bin")" >"$WINE_FOLDER/bin/powershell.out"
  # The harness hands its process over to Wine's loader, which becomes the agent's own process.
  ${PIN_SERVER[@]+"${PIN_SERVER[@]}"} "$WINE_HARNESS" run "$WINE_FOLDER" "$AGENT_EXE" \
    >"$a/out" 2>"$a/err" &
  AGENT_PID=$!
  STARTED="$STARTED $AGENT_PID"
}

# Much of Wine's socket and file work goes through wineserver, so its CPU counts with the
# agent's. The one serving this run's prefix is the one with that prefix in its environment.
find_wineserver() {
  local p
  AGENT_CPU_PIDS=$AGENT_PID
  for p in $(pgrep -x 'wineserver(64)?'); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINE_FOLDER/prefix"; then
      AGENT_CPU_PIDS="$AGENT_PID $p"
    fi
  done
  [ "$AGENT_CPU_PIDS" != "$AGENT_PID" ] || note "no wineserver found: the CPU figures leave it out"
}

# The received file's path as this machine sees it: the agent's reply names it as its own
# platform does (a Windows path, with JSON's doubled backslashes, under Wine).
local_path() {
  local p=$1
  if [ -n "$AGENT_EXE" ]; then
    p=${p//\\\\/\\}
    case $p in
    [Cc]:*) p="$WINE_FOLDER/prefix/drive_c${p:2}" ;;
    [Zz]:*) p=${p:2} ;;
    esac
    p=${p//\\//}
  fi
  printf '%s' "$p"
}

# An agent API call with the token in its header: prints the body, a space and the status.
agent_call() {
  path=$1
  shift
  curl -sk --max-time 30 -H "X-Zuvo-Token: $TOKEN" "$@" -w ' %{http_code}' \
    "https://127.0.0.1:$AGENT_PORT$path" || echo " 000"
}
