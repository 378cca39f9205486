# upload-h2: the agent against itself. The same agent receives the same file through its upload
# protocol over HTTP/2 and over HTTP/1.1, chunk after chunk on one connection, with the bench's
# libcurl client and then with h2load, for each chunk size in BENCH_H2_CHUNKS (MiB, default
# "16 64"): 16 MiB is what the page sends for a large file, 64 MiB the most the agent takes in one
# chunk. HTTP/2 adds framing and flow control to every byte; the ratio, HTTP/2's rate over
# HTTP/1.1's, shows whether that costs the upload speed. Target at least 0.95 (not slower, within
# the noise of a run); memory growth under RSS_TARGET_MIB.

H2_CHUNKS=${BENCH_H2_CHUNKS:-16 64}

benchmark() {
  need_agent
  need_files
  local mib chunk run v order rate proto path cpu growth mem
  local h2_rates h1_rates h2_cpus h1_cpus growths
  local -A got_rate got_cpu
  uploads_measurable "upload h2" || return 0
  for mib in $H2_CHUNKS; do
    chunk=$((mib * 1024 * 1024))
    echo "== upload over HTTP/2 against HTTP/1.1: $MIB MiB to the agent in $mib MiB chunks one" \
      "at a time, one connection each; $RUNS runs"
    [ -f "$WWW/warm-$mib.bin" ] || head -c "$chunk" "$WWW/big.bin" >"$WWW/warm-$mib.bin"
    for v in 1.1 2; do
      read -r rate proto path <<<"$(upload_run agent "https://127.0.0.1:$AGENT_PORT" "$TOKEN" \
        "$WWW/warm-$mib.bin" "$chunk" "$v")"
      [ "$path" = - ] || rm -f "$(local_path "$path")"
    done
    h2_rates="" h1_rates="" h2_cpus="" h1_cpus="" growths=""
    for run in $(seq 1 "$RUNS"); do
      # The order alternates, as in the comparisons with nginx.
      order="2 1.1"
      [ $((run % 2)) = 0 ] && order="1.1 2"
      for v in $order; do
        agent_upload_measured "$chunk" "$v" "agent over HTTP/$v"
        rate=$UP_RATE proto=$UP_PROTO cpu=$UP_CPU growth=$UP_GROWTH mem=$UP_MEM
        if [ "$proto" != "$v" ]; then
          not_compared "agent upload h2/h1.1, $mib MiB chunks" "$proto" "HTTP/$v"
          continue 3
        fi
        got_rate[$v]=$rate
        got_cpu[$v]=$cpu
        growths="$growths $growth"
        echo "  run $run: HTTP/$v $rate MB/s ($cpu CPU s/GB, memory $mem)"
      done
      add_h2_h1_run "$run"
    done
    NAMES="h2 h1.1" summarize "$AGENT_NAME upload, $mib MiB" MB/s 0.95 "$h2_rates" "$h1_rates" \
      "$h2_cpus" "$h1_cpus" "s/GB" "$growths"
    compare_h2load_upload "$mib"
  done
}

# The same comparison with h2load as the client on both protocols. libcurl's HTTP/2 upload costs
# the client itself more than its HTTP/1.1 one (each 16 KiB DATA frame goes out as two TLS
# records, one of 9 bytes), and client and agent share the machine's cores; h2load frames both
# protocols with the same care. Each chunk is the first <chunk> bytes of the large file, sent
# BENCH_MIB / <chunk> times into one upload.
compare_h2load_upload() {
  local mib=$1 count=$((MIB / $1))
  [ "$count" -gt 0 ] || return 0
  echo "== the same with h2load as the client: $count chunks of $mib MiB; $RUNS runs"
  h2load_h2_h1 "upload $mib MiB, h2load" "$mib" "$count" "$AGENT_PORT" || true
}
