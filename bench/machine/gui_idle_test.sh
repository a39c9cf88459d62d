#!/usr/bin/env bash
# Keeps gui_idle.sh working: a short run of it must print, for each way it
# runs the programs, a line of figures for each program. The figures
# themselves are the benchmark's.
#
#   bench/machine/gui_idle_test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(bash "$here/gui_idle.sh" "$1" 1 2)"
echo "$out"
fail() { echo "gui_idle_test: $*" >&2; exit 1; }
figures='[0-9]+\.[0-9]{2}% of a core \(goal under 0\.2%\), +[0-9]+\.[0-9] wake-ups/s \(goal under 20\)'
for run in "unpinned" "pinned to two cores"; do
  section="$(echo "$out" | sed -n "/^--- $run: each program at rest over 1 s ---\$/,/^---/p")"
  [ -n "$section" ] || fail "no figures for the run $run"
  for program in GT4Scope EchoBench; do
    echo "$section" | grep -Eq "^$program +$figures\$" || fail "$run: no figures for $program"
  done
done
echo "1 passed, 0 failed"
