#!/usr/bin/env bash
# Keeps idle.sh working: a short run of it must print, for each way it runs
# the machine, a line for the kernel host and one for the call manager,
# then the machine's total. The figures themselves are the benchmark's.
#
#   bench/machine/idle_test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(bash "$here/idle.sh" "$1" 1 1)"
echo "$out"
fail() { echo "idle_test: $*" >&2; exit 1; }
figures='[0-9]+\.[0-9]{2}% of a core, +[0-9]+\.[0-9] wake-ups/s'
for run in "unpinned" "pinned to two cores"; do
  section="$(echo "$out" | sed -n "/^--- $run: a machine at rest over 1 s ---\$/,/^the machine: /p")"
  [ -n "$section" ] || fail "no figures for the run $run"
  for process in orb-kernel-host CVNTRUNK; do
    echo "$section" | grep -Eq "^$process +pid [0-9]+ +$figures\$" || fail "$run: no figures for $process"
  done
  echo "$section" | grep -Eq "^the machine: [0-9]+\.[0-9]{2}% of a core \(goal under 0\.2%\), [0-9]+\.[0-9] wake-ups/s \(goal under 20\)\$" ||
    fail "$run: no total for the machine"
done
echo "1 passed, 0 failed"
