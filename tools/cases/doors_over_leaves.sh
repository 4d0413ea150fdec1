#!/bin/sh
# doors_over_leaves.sh <build folder> - doors over many leaves: writes the 2 MB level of 146 x 146
# leaves (each its own cluster, no visibility data) and 1,023 func_doors whose one shared quad
# spans the whole square, then loads it with the README's player and runs five frames
# (tools/doors_level run), with the peak resident memory. Run under Xvfb. A second folder
# names the build whose doors_level writes the level (a build older than the writer).
set -e
build=${1:-build}
writer=${2:-$build}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
# A level path names its base folder by "maps/".
mkdir "$folder/maps"
level="$folder/maps/doors_over_leaves.bsp"
"$writer/tools/doors_level" spread 1023 146 "$level"
ls -l "$level" | awk '{print "level bytes", $5}'
start=$(date +%s.%N)
/usr/bin/time -f "peak resident %M KB" "$build/tools/doors_level" run "file://$level"
echo "session $(echo "$(date +%s.%N) - $start" | bc) s"
