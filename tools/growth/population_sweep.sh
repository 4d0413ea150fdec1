#!/bin/bash
# population_sweep.sh [BUILD] [FILTER] [JOBS] [SLOW]
#
# Runs every population series of the growth tool (cases whose name holds FILTER, default
# "population"; "frames/population" for the frames alone) each in a process of its own, JOBS at a
# time (default 2), under Xvfb, and prints their rows in the order the tool lists them. A series
# whose run the tool stops (one run past its limit) costs only its own row, not the rest of the
# sweep. BUILD is the build folder (default build). A series goes no further than a step whose
# time passes SLOW seconds (default 5; the tool's own default is 20).
#
#   tools/growth/population_sweep.sh build frames/population 2 | tee populations.txt
set -u
build=${1:-build}
filter=${2:-population}
jobs=${3:-2}
slow=${4:-5}
growth="$build/tools/growth/growth"
[ -x "$growth" ] || { echo "no $growth" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# "name: kind(1000)  [engine]" -> "name<TAB>kind"
"$growth" --list "$filter" | sed -E 's/^(.*): ([^ ]*)\([0-9]+\).*$/\1\t\2/' | nl -w1 -s$'\t' >"$out/list"

run() {
  local number=$1 name=$2 kind=$3
  xvfb-run -a -s "-screen 0 1920x1080x24" "$growth" --only "$name" --kind "=$kind" --slow "$slow" 2>/dev/null |
    grep -v '^AL lib\|faulty step' >"$out/$number"
}
export -f run
export growth out slow

cut -f1-3 "$out/list" | xargs -d '\n' -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r n name kind <<<"{}"; run "$n" "$name" "$kind"'

faults=0
while IFS=$'\t' read -r number name kind; do
  cat "$out/$number"
  grep -q FAULT "$out/$number" && faults=$((faults + 1))
done <"$out/list"
echo "$faults series with a faulty step"
