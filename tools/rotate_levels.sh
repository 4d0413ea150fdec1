#!/usr/bin/env bash
# tools/rotate_levels.sh [-s scale] [-k] [MAP...] - a map rotation in one game session.
#
# Starts build/host/game (GAME overrides it; under Xvfb when there is no DISPLAY) and types Lua
# lines into its console: LoadBSP of each OpenArena map (all of gamedata/oa/maps/*.bsp in name
# order when no MAP is named), a few frames each, and prints per map the game's resident memory
# and how many materials, material layers, skies and mesh descriptors are registered; then
# LoadBSP("", 1) and the same counts beside those of the session before its first level.
# Exits 1 when the counts after LoadBSP("", 1) differ from the fresh session's.
#
# -k: a script keeps a level's descriptor through each change. After every map loads, a mesh
# in a room of the script's shows one of the level's own descriptors (its first patch, else its
# first brush hull), uploaded to be drawn; the next LoadBSP (and the last, LoadBSP("", 1)) must
# leave it naming that descriptor ("kept" column), and the script then lets it go. The counts
# after LoadBSP("", 1) are those once the last one is let go and the level change that follows.
# Exits 1 as well when a mesh lost its descriptor.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@"
fi
cd "$(dirname "$0")/.."
root=$PWD
scale=0.03125
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    -s) scale=$2; shift 2 ;;
    -k) keep=1; shift ;;
    *) break ;;
  esac
done
game="${GAME:-$root/build/host/game}"
[ -x "$game" ] || { echo "build the game first (cmake --build build --target game)" >&2; exit 2; }
maps=("$@")
if [ ${#maps[@]} -eq 0 ]; then
  for f in "$root"/gamedata/oa/maps/*.bsp; do maps+=("$(basename "$f" .bsp)"); done
fi
[ ${#maps[@]} -gt 0 ] || { echo "no maps: gamedata/oa/maps/*.bsp is empty" >&2; exit 2; }

work=$(mktemp -d)
game_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$game_pid" ]; then kill "$game_pid" 2>/dev/null || true; wait "$game_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/input"
ALSOFT_DRIVERS=null "$game" <"$work/input" >"$work/output" 2>&1 &
game_pid=$!
exec 3>"$work/input"

# Sends Lua lines and waits (up to 600 s) for the line that starts with the marker's answer:
# the value of the expression in question (the counts unless set otherwise).
step=0
answer=""
question="rotate_counts()"
ask() {
  step=$((step + 1))
  local marker="rotate_${step}"
  printf '%s\n' "$@" >&3
  printf 'return "%s " .. %s\n' "$marker" "$question" >&3
  local waited=0
  until answer=$(grep -a -m1 "^${marker} " "$work/output"); do
    if ! kill -0 "$game_pid" 2>/dev/null; then
      echo "the game ended; its last lines:" >&2
      tail -n 20 "$work/output" >&2
      exit 2
    fi
    sleep 0.2
    waited=$((waited + 1))
    [ $waited -lt 3000 ] || { echo "no answer to step $step" >&2; exit 2; }
  done
  answer=${answer#"${marker} "}
  answer=${answer%"${answer##*[![:space:]]}"}  # the console's space after the value
}

rss_mb() { awk '/^VmRSS:/ { printf "%d", $2 / 1024 }' "/proc/$game_pid/status"; }

# Objects of a type: the first index GetClassByIndex finds nothing at, by doubling and halving.
printf '%s\n' 'function rotate_count(t) if GetClassByIndex(t, 0) == 0 then return 0 end local lo, hi = 0, 1 while GetClassByIndex(t, hi) ~= 0 do lo = hi hi = hi * 2 end while hi - lo > 1 do local mid = lo + (hi - lo) / 2 if GetClassByIndex(t, mid) ~= 0 then lo = mid else hi = mid end end return hi end' >&3
# Materials (258), layers (259), skies (896), mesh descriptors (257).
printf '%s\n' 'function rotate_counts() return rotate_count(258) .. " " .. rotate_count(259) .. " " .. rotate_count(896) .. " " .. rotate_count(257) end' >&3

if [ $keep -eq 1 ]; then
  # The kept mesh's descriptor: the level's first patch, else its first brush hull (names of
  # absent objects hash to ids that name nothing, or something else).
  printf '%s\n' 'function rotate_find(path, kind) local n = 0 while n < 65536 do local name = path .. kind .. n if GetClassName(SearchClass(name)) == name then return SearchClass(name) end n = n + 1 end return 0 end' >&3
  printf '%s\n' 'function rotate_hold(path) rotate_room = CreateRoom("rotate_keep") local d = rotate_find(path, "_faces#") if d == 0 then d = rotate_find(path, "_brushes#") end rotate_name = GetClassName(d) if d ~= 0 then rotate_mesh = AddMesh("kept", rotate_room, d) ManipulateMeshDescriptor(rotate_name, "", "") end end' >&3
  # "ok" when the kept mesh still names its descriptor, "none" without one, else what it names.
  printf '%s\n' 'function rotate_kept() if not rotate_room then return "-" end if rotate_name == "" then return "none" end local named = GetClassName(GetMeshMeshDescriptor(rotate_mesh)) if named == rotate_name then return "ok" end return "lost:" .. named end' >&3
  printf '%s\n' 'function rotate_let_go() if rotate_room then DeleteRoom(rotate_room) rotate_room = nil end end' >&3
  question='rotate_counts() .. " " .. rotate_kept()'
fi

row() { printf '%-18s %8s %10s %8s %6s %12s %s\n' "$@"; }
row "level" "rss_mb" "materials" "layers" "skies" "descriptors" "$([ $keep -eq 1 ] && echo kept)"
ask ""
ask ""  # a frame later: what start-up makes is all there
fresh=$answer
# shellcheck disable=SC2086
row "(fresh session)" "$(rss_mb)" $fresh
peak=0
lost=0
for map in "${maps[@]}"; do
  ask "LoadBSP(\"data://oa/maps/${map}.bsp\", ${scale})"
  ask ""  # another frame drawn with the level (and the mesh kept through the change)
  rss=$(rss_mb)
  [ "$rss" -gt "$peak" ] && peak=$rss
  # shellcheck disable=SC2086
  row "$map" "$rss" $answer
  if [ $keep -eq 1 ]; then
    case "$answer" in *" ok" | *" -" | *" none") ;; *) lost=$((lost + 1)) ;; esac
    ask "rotate_let_go() rotate_hold(\"data://oa/maps/${map}.bsp\")"
  fi
done
ask 'LoadBSP("", 1)'
ask ""
# shellcheck disable=SC2086
row '(LoadBSP "")' "$(rss_mb)" $answer
if [ $keep -eq 1 ]; then
  case "$answer" in *" ok" | *" -" | *" none") ;; *) lost=$((lost + 1)) ;; esac
  ask 'rotate_let_go() LoadBSP("", 1)'
  ask ""
  # shellcheck disable=SC2086
  row '(let go, again)' "$(rss_mb)" $answer
  echo "meshes that lost their descriptor: $lost"
fi
echo "levels: ${#maps[@]}  peak rss after a level: ${peak} MB"
status=0
if [ "$answer" != "$fresh" ]; then
  echo "after LoadBSP(\"\", 1) the counts ($answer) differ from the fresh session's ($fresh)"
  status=1
else
  echo "after LoadBSP(\"\", 1) the counts are the fresh session's"
fi
[ $lost -eq 0 ] || status=1
exit $status
