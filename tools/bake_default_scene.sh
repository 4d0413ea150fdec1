#!/usr/bin/env bash
# tools/bake_default_scene.sh - bakes the default scene's vertex lightmaps into gamedata/lightmaps/.
#
# The default scene's meshes stand in the room "empty" and are lit by the lights that
# gamedata/scripts/default_scene.lua adds, through baked vertex lightmaps. Run this after a
# change to those lights, to the model or to its import (the files fit the descriptors' vertex
# counts and order). It starts build/host/game on a copy of gamedata/ (under Xvfb when there is
# no DISPLAY), runs BakeLightmaps() and copies the room's lightmaps back. On a software
# renderer the bake takes about twenty minutes.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$@"
fi
cd "$(dirname "$0")/.."
root=$PWD
game="$root/build/host/game"
[ -x "$game" ] || { echo "build the game first (cmake --build build)" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp -r "$root/gamedata" "$work/gamedata"
rm -rf "$work/gamedata/lightmaps"
cd "$work"
mkfifo input
ALSOFT_DRIVERS=null "$game" < input > log.txt 2>&1 &
pid=$!
exec 3> input
echo 'BakeLightmaps() return "baked"' >&3
# The bake's progress lines end in carriage returns.
until tr '\r' '\n' < log.txt | grep -qx 'baked '; do
  kill -0 "$pid" 2>/dev/null || { echo "the game ended before the bake did:" >&2; tail -20 log.txt >&2; exit 1; }
  sleep 5
done
exec 3>&-
if tr '\r' '\n' < log.txt | grep -q 'cannot be saved'; then
  tr '\r' '\n' < log.txt | grep 'cannot be saved' >&2
  exit 1
fi
mkdir -p "$root/gamedata/lightmaps"
rm -f "$root/gamedata/lightmaps/empty#"*
cp gamedata/lightmaps/empty#* "$root/gamedata/lightmaps/"
echo "baked $(ls gamedata/lightmaps/empty#* | wc -l) lightmaps into gamedata/lightmaps/"
