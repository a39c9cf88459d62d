#!/usr/bin/env bash
# A machine at rest: the kernel host of the default machine with the call
# manager running, no calls. Over 10 s it prints, for each process of the
# machine and for all together, the share of one core used (the time on a
# processor of every thread, in nanoseconds, /proc/<pid>/task/*/schedstat:
# the CPU ticks of /proc/<pid>/stat count in 10 ms steps, a tenth of a
# percent over 10 s, as coarse as the goal) and the wake-ups per second
# (voluntary context switches of every thread, /proc/<pid>/task/*/status). Goal: under 0.2% of a core
# and under 20 wake-ups per second. Run unpinned and pinned to two cores.
#
#   bench/machine/idle.sh [BUILD_DIR [SECONDS [SETTLE]]]
#     (default build/ci, over 10 s after 5 s of settling)
set -euo pipefail
build="${1:-build/ci}"
host="$build/machine/host/orb-kernel-host"
[ -x "$host" ] || { echo "idle: $host is not built (cmake --build $build --target orb-kernel-host CVNTRUNK cvntdm)" >&2; exit 2; }
seconds="${2:-10}"
settle="${3:-5}"

descendants() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1" || true); do descendants "$p"; done
}
# Time on a processor of all its threads, in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
# Voluntary context switches of all its threads.
wakes() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }

measure() {  # $1: how it is pinned, then the command prefix
  local name="$1"; shift
  local dir; dir=$(mktemp -d)
  local log="$dir/host.log"
  ORB_MACHINE_ROOT="$dir/machine" "$@" "$host" --default-machine --call-manager >"$log" 2>&1 &
  local pid=$!
  local waited=0
  until grep -q "kernel host: running" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $waited -ge 1200 ]; then
      echo "idle: the machine did not come up ($name):" >&2; cat "$log" >&2
      kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"; return 1
    fi
    sleep 0.1; waited=$((waited + 1))
  done
  sleep "$settle"
  local pids; pids=$(descendants "$pid")
  declare -A t0 w0
  for p in $pids; do t0[$p]=$(cpu_ns "$p"); w0[$p]=$(wakes "$p"); done
  sleep "$seconds"
  local total_t=0 total_w=0
  echo "--- $name: a machine at rest over ${seconds} s ---"
  for p in $pids; do
    local dt=$(( $(cpu_ns "$p") - ${t0[$p]} )) dw=$(( $(wakes "$p") - ${w0[$p]} ))
    total_t=$((total_t + dt)); total_w=$((total_w + dw))
    printf '%-16s pid %-7s %6.2f%% of a core, %7.1f wake-ups/s\n' "$(cat /proc/"$p"/comm 2>/dev/null || echo gone)" "$p" \
      "$(echo "100 * $dt / 1000000000 / $seconds" | bc -l)" "$(echo "$dw / $seconds" | bc -l)"
  done
  printf 'the machine: %.2f%% of a core (goal under 0.2%%), %.1f wake-ups/s (goal under 20)\n' \
    "$(echo "100 * $total_t / 1000000000 / $seconds" | bc -l)" "$(echo "$total_w / $seconds" | bc -l)"
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$dir"
}

measure "unpinned" env
measure "pinned to two cores" taskset -c 0,1
