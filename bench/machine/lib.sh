# shellcheck shell=bash
# What the idle scripts of this folder share (sourced by idle.sh and
# gui_idle.sh, each with a `usage` function of its own).

# The script's command line, taken before it starts anything: --help prints
# its usage and ends it with 0; an option it does not take, more than three
# arguments, a SECONDS that is not a number above 0 or a SETTLE that is not
# a number are refused with the usage on standard error and status 2.
#   idle_command_line NAME [BUILD_DIR [SECONDS [SETTLE]]]
idle_command_line() {
  local me=$1 a
  shift
  for a in "$@"; do
    case "$a" in --help | -h) usage; exit 0 ;; esac
  done
  local said=""
  case "${1:-}" in -*) said="unknown option '$1'" ;; esac
  if [ -z "$said" ] && [ $# -gt 3 ]; then said="too many arguments"; fi
  if [ -z "$said" ] && [ $# -ge 2 ] && ! [[ $2 =~ ^[0-9]*[.]?[0-9]+$ && $2 =~ [1-9] ]]; then
    said="SECONDS is a number above 0, not '$2'"
  fi
  if [ -z "$said" ] && [ $# -ge 3 ] && ! [[ $3 =~ ^[0-9]*[.]?[0-9]+$ ]]; then
    said="SETTLE is a number of seconds, not '$3'"
  fi
  [ -z "$said" ] && return 0
  echo "$me: $said" >&2
  usage >&2
  exit 2
}

# The file of a program of a build folder, from the build's table of its
# programs (BUILD/programs.txt, a line "TARGET<tab>FILE" each); nothing when
# the build has none.
#   idle_program BUILD TARGET
idle_program() {
  awk -F '\t' -v t="$2" '$1 == t { print $2; exit }' "$1/programs.txt" 2>/dev/null
}

# The first two cores this script may use, as "A,B" (the C++ benchmarks pin
# their two-core runs to the first two they may use); fails when it may use
# one only.
idle_two_cores() {
  local list part core cores=()
  list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
  for part in ${list//,/ }; do
    for core in $(seq "${part%-*}" "${part#*-}"); do cores+=("$core"); done
  done
  [ ${#cores[@]} -ge 2 ] || return 1
  echo "${cores[0]},${cores[1]}"
}

# Time on a processor of all the threads of a process, in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
# Voluntary context switches of all the threads of a process.
wakes() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
