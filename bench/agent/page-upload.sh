# page-upload: the page's own upload against the protocol's. The agent's page, in each browser
# engine of BENCH_PAGE_ENGINES (headless Chromium, Firefox ESR, WebKitGTK's MiniBrowser under Xvfb,
# driven as the browser tests drive them: page_upload.mjs), sends a file of BENCH_PAGE_MIB MiB
# chosen in its upload zone; in the same run the bench's libcurl client sends the same file through
# the same protocol (start, chunks one at a time in the page's own chunk size, finish) over the
# same HTTP version on one kept-alive connection. Ratio: the page's rate over curl's (curl's time
# over the page's), target at least 0.6. Beside it, the CPU per GB of the browser (every process
# it runs) and of curl, and where each chunk's time goes, from the page's side (its fetch calls,
# Resource Timing); then one more Chromium run, not counted, with its net log (HTTP/2 frames and
# flow-control windows), which slows it down.

PAGE_MIB=${BENCH_PAGE_MIB:-256}
PAGE_ENGINES=${BENCH_PAGE_ENGINES:-chromium firefox webkit}

benchmark() {
  if [ -n "$AGENT_EXE" ]; then
    # The browsers trust the agent's CA from its data folder, which Wine keeps elsewhere.
    echo "== page upload: skipped for the agent under Wine (run it against the Linux agent)"
    summary "page upload: not measured under Wine"
    return 0
  fi
  need_agent
  local file scratch ca engine run order side why chunk="" page_rates curl_rates page_cpus curl_cpus
  local seconds bytes chunks proto v rate cpu path line page_rate page_cpu browser_cpu curl_cpu
  uploads_measurable "page upload" || return 0
  file=$WWW/page-$PAGE_MIB.bin
  make_file "$file" "$PAGE_MIB"
  cat "$file" >/dev/null
  ca=$TMP/agent/appdata/Tolvareth/Zuvo/zuvo-tolvareth-ca.crt
  [ -f "$ca" ] || die "no CA of the agent at $ca"
  for engine in $PAGE_ENGINES; do
    if why=$(page_engine_missing "$engine"); then
      echo "== page upload in $engine: skipped: $why"
      summary "page upload, $engine: not measured ($why)"
      continue
    fi
    echo "== page upload: $PAGE_MIB MiB chosen in the page in $engine, beside curl (libcurl) through" \
      "the same protocol in the page's chunk size; $RUNS runs"
    page_rates="" curl_rates="" page_cpus="" curl_cpus=""
    for run in $(seq 1 "$RUNS"); do
      # The page goes first until its chunk size is known, then the order alternates.
      order="page curl"
      [ -n "$chunk" ] && [ $((run % 2)) = 0 ] && order="curl page"
      for side in $order; do
        if [ "$side" = page ]; then
          page_measured "$engine" "$file" "$ca" "$TMP/page-$engine-$run" "run $run: " || {
            summary "page upload, $engine: the page's upload failed (see above)"
            continue 3
          }
        else
          v=2
          [ "$proto" = h2 ] || v=1.1
          with_cpu "$AGENT_CPU_PIDS" curl_upload "$file" "$chunk" "$v"
          read -r curl_cpu rate v path <<<"$OUT"
          cpu=$(cpu_per_gb "$TICKS" "$((PAGE_MIB * 1024 * 1024))")
          echo "  run $run: curl $rate MB/s over HTTP/$v ($(awk -v r="$rate" -v n="$chunks" \
            -v b=$((PAGE_MIB * 1024 * 1024)) 'BEGIN { if (r > 0) printf "%.3f s, %.1f ms", b / r / 1e6, b / r / 1e3 / n; else print "n/a" }')" \
            "a chunk; curl $curl_cpu, agent $cpu CPU s/GB)"
          page_received "$path" "$file"
        fi
      done
      echo "  run $run: ratio page / curl $(ratio "$page_rate" "$rate")"
      page_rates="$page_rates $page_rate"
      curl_rates="$curl_rates $rate"
      page_cpus="$page_cpus $page_cpu"
      curl_cpus="$curl_cpus $cpu"
    done
    NAMES="page curl" summarize "page upload, $engine" MB/s 0.6 "$page_rates" "$curl_rates" \
      "$page_cpus" "$curl_cpus" "s/GB (agent)"
    summary "$(printf '%-26s CPU of the client: %s %s, curl %s s/GB (last run)' "" "$engine" \
      "$browser_cpu" "$curl_cpu")"
    if [ "$engine" = chromium ]; then
      echo "== the same in Chromium once more with its net log (slower for it; not counted)"
      page_measured chromium "$file" "$ca" "$TMP/page-netlog" "" netlog || true
    fi
  done
}

# page_measured <engine> <file> <CA> <scratch> <prefix> [netlog]: the page's upload in the engine,
# with its line and breakdown printed; sets seconds, bytes, chunk, chunks, proto, page_rate,
# page_cpu (the agent's) and browser_cpu. False, with the output, when it failed.
page_measured() {
  local engine=$1 file=$2 ca=$3 scratch=$4 prefix=$5 line path
  page_scratch "$scratch" "$ca"
  with_cpu "$AGENT_CPU_PIDS" page_run "$engine" "$file" "$scratch" "$ca" "${6:-}"
  rm -rf "$scratch"
  line=$(printf '%s\n' "$OUT" | grep '^result ' || true)
  if [ -z "$line" ]; then
    echo "  the page's upload failed:"
    printf '%s\n' "$OUT" | sed 's/^/    /'
    return 1
  fi
  read -r _ seconds bytes chunk chunks proto browser_cpu path <<<"$line"
  page_rate=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }')
  page_cpu=$(cpu_per_gb "$TICKS" "$bytes")
  echo "  ${prefix}page $page_rate MB/s ($seconds s, $chunks chunks of $((chunk / 1024 / 1024)) MiB" \
    "over $proto; $engine $browser_cpu, agent $page_cpu CPU s/GB)"
  printf '%s\n' "$OUT" | grep -v '^result ' | sed 's/^/    /'
  page_received "$path" "$file"
}

# curl_upload <file> <chunk bytes> <1.1|2>: the client's own CPU per GB (`times` in the subshell:
# its children's time, the client alone), then upload_run's "<MB/s> <protocol> <path>".
curl_upload() {
  local out bytes
  bytes=$(stat -c %s "$1")
  out=$(
    upload_run agent "https://127.0.0.1:$AGENT_PORT" "$TOKEN" "$1" "$2" "$3"
    times
  )
  printf '%s\n' "$out" | awk -v b="$bytes" 'NR == 1 { line = $0 } NR == 3 {
    printf "%.2f %s\n", (minutes_seconds($1) + minutes_seconds($2)) / (b / 1e9), line }
    function minutes_seconds(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]*m/, "", t); sub(/s$/, "", t); return m * 60 + t }'
}

# Says why the engine cannot be driven here, or is false when it can.
page_engine_missing() {
  command -v node >/dev/null || { echo "node is missing"; return 0; }
  [ -d "$repo/node_modules/playwright-core" ] || { echo "node_modules is missing (npm ci)"; return 0; }
  case $1 in
  chromium) [ -x "${ZUVO_CHROMIUM:-/usr/bin/chromium}" ] || { echo "no Chromium"; return 0; } ;;
  firefox) [ -x "${ZUVO_FIREFOX:-/usr/bin/firefox-esr}" ] || { echo "no Firefox ESR"; return 0; } ;;
  webkit)
    command -v WebKitWebDriver >/dev/null || { echo "no WebKitWebDriver"; return 0; }
    command -v Xvfb >/dev/null || { echo "no Xvfb"; return 0; }
    [ -n "$(webkit_module)" ] || {
      echo "the page probes' GTK module (target zuvo_webkit_user_script, built with the tests) is in neither $BUILD nor build/dev"
      return 0
    }
    ;;
  *) echo "no engine named $1"; return 0 ;;
  esac
  return 1
}

webkit_module() {
  local m
  for m in "$BUILD/tests/libzuvo_webkit_user_script.so" "$repo/build/dev/tests/libzuvo_webkit_user_script.so"; do
    [ -f "$m" ] && { echo "$m"; return 0; }
  done
}

# A scratch folder for one browser: a home whose NSS database trusts the agent's CA, as the
# agent's trust step would make it on a PC (Chromium reads it through HOME).
page_scratch() {
  mkdir -p "$1/home/.pki/nssdb"
  certutil -N -d "sql:$1/home/.pki/nssdb" --empty-password
  certutil -A -d "sql:$1/home/.pki/nssdb" -n "Zuvo local CA" -t C,, -i "$2"
}

page_run() {
  CLK_TCK=$(getconf CLK_TCK) ZUVO_WEBKIT_USER_SCRIPT_MODULE=$(webkit_module) timeout 900 \
    node "$repo/bench/page_upload.mjs" "$1" "https://127.0.0.1:$AGENT_PORT" "$TOKEN" "$2" "$3" \
    "$4" ${5:+"$5"} 2>&1 || true
}

# The received file must be the one sent; it is removed so that the disk does not fill.
page_received() {
  local path=$1
  [ "$path" = - ] && { note "no received file named"; return 0; }
  path=$(local_path "$path")
  cmp -s "$path" "$2" || note "the received file $path differs from the one sent"
  rm -f "$path"
}
