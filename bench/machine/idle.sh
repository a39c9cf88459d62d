#!/usr/bin/env bash
# A machine at rest: the kernel host of the default machine with the call
# manager running, no calls. Over 10 s it prints, for each process of the
# machine and for all together, the share of one core used (the time on a
# processor of every thread, in nanoseconds, /proc/<pid>/task/*/schedstat:
# the CPU ticks of /proc/<pid>/stat count in 10 ms steps, a tenth of a
# percent over 10 s, as coarse as the goal) and the wake-ups per second
# (voluntary context switches of every thread, /proc/<pid>/task/*/status). Goal: under 0.2% of a core
# and under 20 wake-ups per second. Run unpinned and pinned to the first two
# cores the script may use.
#
#   bench/machine/idle.sh [BUILD_DIR [SECONDS [SETTLE]]]
#     (default build/ci, over 10 s after 5 s of settling)
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: idle.sh [BUILD_DIR [SECONDS [SETTLE]]]
A machine at rest: the default machine's kernel host with the call manager,
no calls, measured over SECONDS (default 10) after SETTLE seconds (default 5)
of settling, from the build in BUILD_DIR (default build/ci). It prints each
process's share of a core and wake-ups per second, and the machine's.
Goal: under 0.2% of a core and under 20 wake-ups per second.
It runs unpinned, then pinned to the first two cores it may use; one of them
alone: taskset -c 0,1 bench/machine/idle.sh (pinned to cores 0 and 1 then).
USAGE
}
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
idle_command_line idle.sh "$@"
build="${1:-build/ci}"
host=$(idle_program "$build" orb-kernel-host)
host="${host:-$build/machine/host/orb-kernel-host}"
[ -x "$host" ] || { echo "idle: $host is not built (cmake --build $build --target orb-kernel-host CVNTRUNK cvntdm)" >&2; exit 2; }
seconds="${2:-10}"
settle="${3:-5}"

descendants() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1" || true); do descendants "$p"; done
}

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
if two=$(idle_two_cores); then
  measure "pinned to two cores ($two)" taskset -c "$two"
else
  echo "idle: pinned to two cores not measured: this script may use one core only" >&2
fi
