# The build folder of the scripts that run the machine's programs
# (scripts/run-machine, scripts/run-program), sourced by them from the
# repository's top folder.
#
#   orb_build_configure BUILD WHO   configures BUILD when it is not yet (or
#                                   when it has no programs table): says so on
#                                   standard error first, keeps CMake's own
#                                   output to itself unless it fails
#   orb_build_path BUILD TARGET     the file of a program target of BUILD, from
#                                   the table the build writes
#                                   (BUILD/programs.txt: a line "TARGET<tab>FILE"
#                                   per program); nothing when it has none
#   orb_build_targets BUILD         every program target of BUILD, a line each
#   orb_build TARGET BUILD          builds TARGET in BUILD (its output on
#                                   standard error), one build at a time in a
#                                   folder: scripts started side by side wait
#                                   for each other instead of running the build
#                                   tool twice in one folder

orb_build_configure() {
  local build=$1 who=$2
  [ -f "$build/CMakeCache.txt" ] && [ -f "$build/programs.txt" ] && return 0
  echo "$who: configuring the build in $build (the first time takes a while) ..." >&2
  local generator=()
  # A new folder is built with Ninja when it is there: one build call of
  # several targets then shows one progress from 0 to 100%.
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  local said
  if ! said=$(cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORB_BENCH=OFF 2>&1); then
    printf '%s\n' "$said" >&2
    echo "$who: configuring the build in $build failed" >&2
    return 1
  fi
}

orb_build_path() {
  awk -F '\t' -v t="$2" '$1 == t { print $2; exit }' "$1/programs.txt" 2>/dev/null
}

orb_build_targets() {
  cut -f 1 "$1/programs.txt" 2>/dev/null
}

orb_build() {
  local target=$1 build=$2
  flock "$build/.scripts-build.lock" cmake --build "$build" -j "$(nproc)" --target "$target" >&2
}
