# agent-download: the real agent offers the large file through /api/pick, and it is downloaded
# from /file/<id> (token in the header) over HTTP/1.1 and HTTP/2, beside the same file from
# nginx. Ratio: the agent's rate over nginx's, target at least 1; memory growth under
# RSS_TARGET_MIB. Skipped while /api/pick answers 404.

benchmark() {
  need_agent
  need_nginx
  local reply status id v
  reply=$(agent_call /api/pick -X POST)
  status=${reply##* }
  if [ "$status" = 404 ]; then
    echo "== agent download: skipped: /api/pick answers 404 (picking files is not built yet)"
    summary "agent download: skipped (/api/pick answers 404)"
    return 0
  fi
  id=$(printf '%s\n' "$reply" | sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p')
  [ "$status" = 200 ] && [ -n "$id" ] || die "/api/pick answered $reply"
  for v in 1.1 2; do
    compare_download "$AGENT_NAME /file/<id>" "$AGENT_CPU_PIDS" \
      "https://127.0.0.1:$AGENT_PORT/file/$id" "$v" \
      -H "X-Zuvo-Token: $TOKEN"
  done
}
