# upload-link: HTTP/2 uploads against HTTP/1.1 ones again, now through a relay (delay_relay.py)
# that gives loopback the round trip and the rate of a Wi-Fi link, for each <round trip ms>/<MB/s>
# of BENCH_LINKS (default "10/100 50/100": a good Wi-Fi link and one under load). On loopback no
# window is ever waited for; here a flow-control window smaller than what the link holds in one
# round trip would show as HTTP/2 falling behind. h2load is the client, CHUNK_MIB chunks (what
# the page sends), BENCH_LINK_MIB (default 256) in all over each link. Ratio: HTTP/2's rate over
# HTTP/1.1's, target at least 0.95.

LINKS=${BENCH_LINKS:-10/100 50/100}
LINK_MIB=${BENCH_LINK_MIB:-256}
RELAY_PORT=9445

benchmark() {
  need_agent
  need_files
  command -v python3 >/dev/null || die "python3 is missing (the relay is a Python script)"
  local link rtt rate relay count=$((LINK_MIB / CHUNK_MIB))
  uploads_measurable "upload over a link" || return 0
  [ "$count" -gt 0 ] || die "BENCH_LINK_MIB must be at least $CHUNK_MIB"
  for link in $LINKS; do
    rtt=${link%/*} rate=${link#*/}
    echo "== upload over a link of $rtt ms round trip and $rate MB/s: $count chunks of" \
      "$CHUNK_MIB MiB, HTTP/2 against HTTP/1.1; $RUNS runs"
    python3 "$here/delay_relay.py" "$RELAY_PORT" "$AGENT_PORT" \
      "$(awk -v r="$rtt" 'BEGIN { print r / 2 }')" "$rate" &
    relay=$!
    STARTED="$STARTED $relay"
    wait_tls "$RELAY_PORT" || die "the relay does not answer"
    h2load_h2_h1 "upload, $rtt ms $rate MB/s" "$CHUNK_MIB" "$count" "$RELAY_PORT" || true
    bench_stop "$relay"
  done
}
