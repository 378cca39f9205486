# What a transfer cost: the CPU time of the processes that did it, the growth of a process's
# peak memory, and the arithmetic over the runs.

# CPU time, user and system over all threads, of the processes given, in clock ticks.
cpu_ticks() {
  local t=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    # The fields after the command name, which may hold spaces: utime and stime are 12 and 13.
    t=$((t + $(sed 's/.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$t"
}

# Thread switches (voluntary and not) of the processes' threads, summed over those alive now.
# Each one is a thread that slept and was woken, or was put off the CPU: the price of hand-offs
# between threads.
thread_switches() {
  local p
  for p in "$@"; do
    cat "/proc/$p/task/"*/status 2>/dev/null
  done | awk '/ctxt_switches:/ { s += $2 } END { print s + 0 }'
}

# CPU seconds per 10^9 bytes, and CPU microseconds per request.
cpu_per_gb() {
  awk -v t="$1" -v b="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz / (b / 1e9) }'
}

cpu_per_request() {
  awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", t / hz * 1e6 / n }'
}

# with_cpu "<pids>" <command>...: runs the command with its output in OUT, and puts the CPU time
# that the processes spent meanwhile (clock ticks, user and system, all threads) in TICKS, and
# their thread switches in SWITCHES. On a loaded machine the rate depends on how much CPU the
# scheduler grants; these do not.
with_cpu() {
  local pids=$1 before switched
  shift
  before=$(cpu_ticks $pids)
  switched=$(thread_switches $pids)
  OUT=$("$@")
  TICKS=$(($(cpu_ticks $pids) - before))
  SWITCHES=$(($(thread_switches $pids) - switched))
}

# Thread switches per 2^30 bytes.
switches_per_gib() {
  awk -v n="$1" -v b="$2" 'BEGIN { printf "%.0f", n / (b / 1073741824) }'
}

# The resident set of a process in KiB, now (VmRSS) and at its peak (VmHWM).
vm_kib() {
  awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"
}

# Starts a peak-memory window: sets the process's peak back to what is resident now (Linux's
# clear_refs 5), and remembers that as the base. Where that is not allowed, the window starts at
# the old peak and the growth reads low only if an earlier peak hides it.
rss_mark() {
  echo 5 >"/proc/$1/clear_refs" 2>/dev/null || true
  RSS_BASE=$(vm_kib "$1" VmRSS)
}

# How far the peak rose above the base of the window, in MiB with one decimal, and the peak.
rss_growth() {
  hwm=$(vm_kib "$1" VmHWM)
  awk -v a="$hwm" -v b="$RSS_BASE" 'BEGIN { printf "+%.1f MiB (peak %.1f MiB)", (a - b) / 1024, a / 1024 }'
}

rss_growth_mib() {
  hwm=$(vm_kib "$1" VmHWM)
  awk -v a="$hwm" -v b="$RSS_BASE" 'BEGIN { printf "%.1f", (a - b) / 1024 }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}

# The median of the numbers given (the lower middle one for an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}

max_of() {
  printf '%s\n' "$@" | sort -g | tail -1
}
