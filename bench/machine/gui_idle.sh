#!/usr/bin/env bash
# The GUI programs at rest: each shows its main window, one after the other
# on an Xvfb server of the script's own, on the default machine (the kernel
# host with the call manager), with its adapter open (the line tester and
# the line status on card 1, a primary-rate card; the loop tester on card 0;
# the modem monitor on the call manager's calls), and is left alone. Over
# 10 s it prints, for each program, the share of one core its process used
# (the time on a processor of all its threads, in nanoseconds, from
# /proc/<pid>/task/*/schedstat) and its wake-ups per second (voluntary
# context switches of all its threads, /proc/<pid>/task/*/status), as
# bench/machine/idle.sh does for the machine, with each thread's share of
# them. Goal, as for the machine at rest: a window with nothing to do takes
# under 0.2% of a core and under 20 wake-ups per second. Run unpinned and
# pinned to the first two cores the script may use.
#
#   bench/machine/gui_idle.sh [BUILD_DIR [SECONDS [SETTLE]]]
#     (default build/ci, over 10 s after 5 s of settling)
#   GUI_IDLE_PROGRAMS="PortProbe ModemVw" chooses the programs (by the
#   names below); GUI_IDLE_WM=openbox or twm runs them under that window
#   manager.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: gui_idle.sh [BUILD_DIR [SECONDS [SETTLE]]]
The programs with windows at rest: each shows its main window, one after the
other on an Xvfb server of the script's own, on the default machine, with its
adapter open (the line tester and the line status on card 1, the loop tester
on card 0, the modem monitor on the call manager's calls), and is measured
over SECONDS (default 10) after SETTLE seconds (default 5), from the build in
BUILD_DIR (default build/ci). It prints each program's share of a core and
wake-ups per second, and each thread's wake-ups per second. Goal: under 0.2%
of a core and under 20 wake-ups per second.
GUI_IDLE_PROGRAMS="PortProbe ModemVw" chooses the programs (GT4Scope,
EchoBench, PortProbe, PortGaug, ModemVw; all by default); GUI_IDLE_WM=openbox
(or twm) runs them under that window manager.
It runs unpinned, then pinned to the first two cores it may use; one of them
alone: taskset -c 0,1 bench/machine/gui_idle.sh (pinned to cores 0 and 1 then).
USAGE
}
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
idle_command_line gui_idle.sh "$@"
build="${1:-build/ci}"
# The build's file of a program, or where it was built by default.
built() { local f; f=$(idle_program "$build" "$1"); echo "${f:-$build/$2}"; }
host=$(built orb-kernel-host machine/host/orb-kernel-host)
seconds="${2:-10}"
settle="${3:-5}"
declare -A path=(
  [GT4Scope]=$(built GT4Scope analyzer/app/GT4Scope)
  [EchoBench]=$(built EchoBench tools/loop-tester/EchoBench)
  [PortProbe]=$(built PortProbe tools/line-tester/PortProbe)
  [PortGaug]=$(built PortGaug tools/line-status/PortGaug)
  [ModemVw]=$(built ModemVw tools/modem-monitor/ModemVw)
)
# Each program's command line: the adapter it opens.
declare -A args=([EchoBench]=/c:0 [PortProbe]=/c:1 [PortGaug]=/c:1)
# What its window's title says once it runs on its adapter (a program that
# did not open it would show a box or another title and not be measured).
declare -A title=(
  [GT4Scope]=OrbScope
  [EchoBench]="EchoBench V"
  [PortProbe]="Adapter #1 Line Tester"
  [PortGaug]="Adapter #1 Line Status"
  [ModemVw]="Digital Modem Monitor"
)
programs="${GUI_IDLE_PROGRAMS:-GT4Scope EchoBench PortProbe PortGaug ModemVw}"
[ -x "$host" ] || { echo "gui_idle: $host is not built (cmake --build $build --target orb-kernel-host CVNTRUNK cvntdm)" >&2; exit 2; }
for p in $programs; do
  [ -n "${path[$p]:-}" ] || { echo "gui_idle: no program named $p (${!path[*]})" >&2; exit 2; }
  [ -x "${path[$p]}" ] || { echo "gui_idle: ${path[$p]} is not built" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "gui_idle: Xvfb is not installed" >&2; exit 2; }
command -v xwininfo >/dev/null || echo "gui_idle: xwininfo (x11-utils) is not installed: the windows' titles are not checked" >&2

work=$(mktemp -d)
pids_to_stop=()
cleanup() {
  local i
  for ((i = ${#pids_to_stop[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids_to_stop[$i]}" 2>/dev/null || true
    wait "${pids_to_stop[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# An X server on a free display: it writes the number it took.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids_to_stop+=($!)
exec 3>&-
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "gui_idle: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
if [ -n "${GUI_IDLE_WM:-}" ]; then
  HOME="$work" XDG_CONFIG_HOME="$work" "$GUI_IDLE_WM" >"$work/wm.log" 2>&1 &
  pids_to_stop+=($!)
  sleep 1
fi

export ORB_MACHINE_ROOT="$work/machine"
"$host" --default-machine --call-manager >"$work/host.log" 2>&1 &
pids_to_stop+=($!)
host_pid=$!
for _ in $(seq 1200); do
  grep -q "kernel host: running" "$work/host.log" && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "kernel host: running" "$work/host.log" || { echo "gui_idle: the machine did not come up" >&2; cat "$work/host.log" >&2; exit 1; }

# The titles of the windows on the display.
titles() { xwininfo -root -tree 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": .*/\1/p'; }

# Each thread's voluntary context switches, a line "TID COUNT" each.
per_thread() { local t; for t in /proc/"$1"/task/*; do echo "${t##*/} $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null)"; done; }
# The wake-ups per second of each thread that woke since the counts in $1
# (per_thread's lines), over $3 seconds, from the counts in $2; the most first.
by_thread() {
  awk -v secs="$3" 'NR == FNR { was[$1] = $2; next } $2 - was[$1] > 0 { printf "%.1f\n", ($2 - was[$1]) / secs }' \
    <(echo "$1") <(echo "$2") | sort -rn | tr '\n' ' '
}

measure() {  # $1: how it is pinned, then the command prefix
  local name="$1"; shift
  echo "--- $name: each program at rest over ${seconds} s ---"
  local p
  for p in $programs; do
    # shellcheck disable=SC2086  # the arguments are words
    "$@" "${path[$p]}" ${args[$p]:-} >"$work/$p.log" 2>&1 &
    local pid=$!
    sleep "$settle"
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "gui_idle: $p ended before it was measured:" >&2; cat "$work/$p.log" >&2; return 1
    fi
    if command -v xwininfo >/dev/null && ! titles | grep -qF "${title[$p]}"; then
      echo "gui_idle: $p shows no window titled \"${title[$p]}\" (its adapter is not open); its windows:" >&2
      titles >&2
      kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
      return 1
    fi
    local t0 w0 dt dw threads shown
    shown=$(titles)
    threads=$(per_thread "$pid")
    t0=$(cpu_ns "$pid"); w0=$(wakes "$pid")
    sleep "$seconds"
    dt=$(( $(cpu_ns "$pid") - t0 )); dw=$(( $(wakes "$pid") - w0 ))
    local each; each=$(by_thread "$threads" "$(per_thread "$pid")" "$seconds")
    # A box that came meanwhile (an error that stopped the program's work)
    # spoils the figures.
    if [ "$(titles)" != "$shown" ]; then
      echo "gui_idle: $p's windows changed while it was measured, from:" >&2
      echo "$shown" >&2; echo "to:" >&2; titles >&2
      kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
      return 1
    fi
    printf '%-10s %6.2f%% of a core (goal under 0.2%%), %7.1f wake-ups/s (goal under 20); by thread: %s\n' "$p" \
      "$(echo "100 * $dt / 1000000000 / $seconds" | bc -l)" "$(echo "$dw / $seconds" | bc -l)" "${each:-none}"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

measure "unpinned" env
if two=$(idle_two_cores); then
  measure "pinned to two cores ($two)" taskset -c "$two"
else
  echo "gui_idle: pinned to two cores not measured: this script may use one core only" >&2
fi
