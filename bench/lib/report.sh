# The summary printed at the end of a run: each comparison's medians, their ratio against the
# target, and the CPU and memory beside it. A report, never a verdict.

SUMMARY=""

summary() {
  SUMMARY="$SUMMARY$*
"
}

# "meets" or "BELOW" against a target, for the summary: a report, never a verdict.
against() {
  awk -v v="$1" -v t="$2" 'BEGIN { print (v >= t ? "meets" : "BELOW") }'
}

under() {
  awk -v v="$1" -v t="$2" 'BEGIN { print (v < t ? "meets" : "ABOVE") }'
}

# summarize <label> <unit> <target ratio> <our rates> <nginx rates> <our CPU> <nginx CPU>
#           <CPU unit> [<memory growths in MiB>]
# Two summary lines: the medians of the rates and their ratio against the target; the medians
# of the CPU spent per unit of work, and the largest memory growth. NAMES (default "ours nginx")
# names the two sides.
summarize() {
  local label=$1 unit=$2 target=$3 ours=$4 theirs=$5 ours_cpu=$6 theirs_cpu=$7 cpu_unit=$8
  local growths=${9:-} m_ours m_nginx r c_ours c_nginx g line a b
  read -r a b <<<"${NAMES:-ours nginx}"
  m_ours=$(median $ours)
  m_nginx=$(median $theirs)
  r=$(ratio "$m_ours" "$m_nginx")
  summary "$(printf '%-26s %s %8s %s  %s %8s %s  ratio %s (target >= %s: %s)' "$label" "$a" \
    "$m_ours" "$unit" "$b" "$m_nginx" "$unit" "$r" "$target" "$(against "$r" "$target")")"
  c_ours=$(median $ours_cpu)
  c_nginx=$(median $theirs_cpu)
  line=$(printf '%-26s CPU %s %s, %s %s %s (%s/%s %s)' "" "$a" "$c_ours" "$b" "$c_nginx" \
    "$cpu_unit" "$a" "$b" "$(ratio "$c_ours" "$c_nginx")")
  if [ -n "$growths" ]; then
    g=$(max_of $growths)
    line="$line$(printf '; memory +%s MiB (target < %s: %s)' "$g" "$RSS_TARGET_MIB" \
      "$(under "$g" "$RSS_TARGET_MIB")")"
  fi
  summary "$line"
}

# The client's own CPU per GB taking each side's stream: on two cores, where curl needs more CPU
# to take a download in than either server needs to send it, this is what sets the rate.
client_cpu_summary() {
  summary "$(printf '%-26s curl CPU taking ours %s, nginx %s s/GB (ours/nginx %s)' "" "$1" "$2" \
    "$(ratio "$1" "$2")")"
}

# Reports a comparison that cannot be made: our side failed, or spoke another protocol.
not_compared() {
  local label=$1 got=$2 wanted=$3
  if [ "$got" = failed ]; then
    echo "  ours failed; not compared"
    summary "$label: ours failed (see above)"
  else
    echo "  ours answered over $got, not $wanted; not compared"
    summary "$label: not compared (ours answered over $got, not $wanted)"
  fi
}
