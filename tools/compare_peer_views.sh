#!/usr/bin/env bash
# tools/compare_peer_views.sh [out_dir] - our game and Debian's OpenArena at the same views.
#
# For oa_dm1, oasago2, wrackdm17 and oa_shouse the first three player starts of the map's
# entity lump (origin, "angle" or the yaw of "angles"; the deathmatch starts, or the
# info_player_start ones of a map that has none) make 12 spawn views; wrackdm17 and
# ctf_compromise give four sky views each (yaw 0, 90, 180, 270 from a point high in the sky
# space). Both programs run at their start-up settings in a 1280 x 720 window with a
# horizontal field of view of 70 degrees (cg_fov 70; f[24] = 70, which the default scene sets).
#
# Display: the one DISPLAY names when it is set (its screen must show a 1280 x 720 window whole,
# and nothing may cover the game's window while its pictures are taken); without DISPLAY (run
# `DISPLAY= tools/compare_peer_views.sh` to leave a desktop alone) an Xvfb of 1280 x 720 of our
# own, on a display number the server finds free itself, stopped at the end.
#
# The peer (noclip, so nothing falls) is put at each view with setviewpos, which sets the eye
# 26 units above the given origin but then slides the player a little along its yaw; its
# "viewpos" line after the slide gives the eye it really shows, and our camera (spectator
# point, no camera offset, pitch 0) goes to that eye at the level scale 1/32. The peer hides
# what we do not draw (cg_draw2D 0, cg_drawGun 0, r_drawentities 0, con_notifytime -1); our
# host's credit texts stand in the top rows, which are cut from both pictures.
#
# Per view: mean luma (Rec. 601, 0..1) of each picture, their ratio (ours / peer), and the
# correlation of the two pictures' luma downsampled to 64 x 36; "mirr" is the correlation of
# ours with the peer's picture mirrored left to right; for sky views "other" is the best
# correlation of ours with the peer's pictures of the map's three other sky directions.
# A view passes when the correlation is at least 0.5 and above "mirr" (a black picture has no
# correlation; a mirrored one correlates better with the mirrored peer than with the peer), and
# for spawn views the ratio lies within 0.75..1.25, for sky views the correlation is above
# "other" (a sky face at the wrong compass direction matches another direction better). Sparse
# space skies (a bright blob on black) can still reach about 0.6 with a wrong face, so read the
# sky numbers, not only the verdict. LUMA_SIZE sets the downsampled size (default 64x36);
# MAPS="map ..." compares the spawn views of other maps (no sky views). A map that is not in the
# data, or has no player start, is named and left out, the others are compared, and the exit
# status is then 1; so it is when a view's picture is missing.
# Pictures and logs stay in out_dir (default: a new temporary folder); with KEEP_PEER=1 the
# peer's pictures and eyes already in out_dir are reused and only our game runs again; with
# KEEP_OURS=1 ours are kept too and only the table is made.
#
# Needs build/host/game, /usr/games/openarena, Xvfb (without DISPLAY), xdotool and ImageMagick; the maps
# come from the test data the suite unpacks ($TAMBER_TEST_DATA_CACHE/openarena, by default
# build/test-data/openarena).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
game="$root/build/host/game"
data="${TAMBER_TEST_DATA_CACHE:-$root/build/test-data}/openarena"
peer=/usr/games/openarena
out="${1:-$(mktemp -d)}"
mkdir -p "$out"
for need in "$game" "$peer"; do
  [ -x "$need" ] || { echo "missing $need" >&2; exit 1; }
done
for tool in xdotool convert import; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -d "$data/maps" ] || { echo "no unpacked OpenArena data in $data" >&2; exit 1; }

spawn_maps=(oa_dm1 oasago2 wrackdm17 oa_shouse)
# Sky views: map, then a point in its sky space (file units, the origin given to setviewpos).
sky_points=("wrackdm17 0 0 2000" "ctf_compromise -1696 1944 800")
# MAPS="a b c" compares the spawn views of those maps instead, without sky views.
if [ -n "${MAPS:-}" ]; then
  read -r -a spawn_maps <<< "$MAPS"
  sky_points=()
fi
screen="-screen 0 1280x720x24"
top_rows=64  # our credit texts

# The first three player starts of a map: "x y z yaw" per line. Deathmatch starts, or the
# single-player info_player_start ones when the map has none (am_underworks2).
player_starts() {
  local bsp="$data/maps/$1.bsp" offset length
  read -r offset length < <(od -An -t d4 -j 8 -N 8 "$bsp")
  tail -c +$((offset + 1)) "$bsp" | head -c "$length" | tr -d '\0' | awk '
    /^[ \t]*\{/ { c = ""; o = ""; yaw = 0 }
    { gsub(/"/, "") }
    $1 == "classname" { c = $2 }
    $1 == "origin" { o = $2 " " $3 " " $4 }
    $1 == "angle" { yaw = $2 + 0 }
    $1 == "angles" { yaw = $3 + 0 }
    /^[ \t]*\}/ && o != "" {
      if (c == "info_player_deathmatch" && nd < 3) deathmatch[nd++] = o " " yaw
      if (c == "info_player_start" && ns < 3) start[ns++] = o " " yaw
    }
    END { for (i = 0; i < (nd ? nd : ns); ++i) print nd ? deathmatch[i] : start[i] }'
}

# Maps the data does not hold, and maps without a player start: named once each, and left out.
missing=()
uncompared=()
present() {
  [ -f "$data/maps/$1.bsp" ] && return 0
  case " ${missing[*]-} " in *" $1 "*) ;; *)
    echo "map $1 is missing: there is no $data/maps/$1.bsp; it is left out" >&2
    missing+=("$1") ;;
  esac
  return 1
}

# views.txt: name map x y z yaw kind
: > "$out/views.txt"
for map in "${spawn_maps[@]}"; do
  present "$map" || continue
  k=0
  while read -r x y z yaw; do
    echo "${map}_s$k $map $x $y $z $yaw spawn" >> "$out/views.txt"
    k=$((k + 1))
  done < <(player_starts "$map")
  if [ "$k" -eq 0 ]; then
    echo "map $map has no info_player_deathmatch nor info_player_start: it is left out" >&2
    uncompared+=("$map")
  fi
done
for point in ${sky_points[@]+"${sky_points[@]}"}; do
  read -r map x y z <<< "$point"
  present "$map" || continue
  for yaw in 0 90 180 270; do echo "${map}_sky$yaw $map $x $y $z $yaw sky" >> "$out/views.txt"; done
done
maps=$(awk '{ print $2 }' "$out/views.txt" | awk '!seen[$0]++')

# The display both programs run on.
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -z "$xvfb" ] || { kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
if [ -n "$maps" ] && { [ "${KEEP_PEER:-0}" != 1 ] || [ "${KEEP_OURS:-0}" != 1 ]; }; then
  if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb > /dev/null || { echo "missing Xvfb (needed without DISPLAY)" >&2; exit 1; }
    # The server writes the number it took once it accepts clients; if it fails first, the
    # pipe closes empty.
    mkfifo "$work/display"
    Xvfb -displayfd 3 $screen -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
    xvfb=$!
    number=
    read -r -t 30 number < "$work/display" || true
    [ -n "$number" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$number"
  fi
  read -r width height < <(xdotool getdisplaygeometry 2> /dev/null) ||
    { echo "cannot open the display $DISPLAY" >&2; exit 1; }
  [ "$width" -ge 1280 ] && [ "$height" -ge 720 ] ||
    echo "the display $DISPLAY is ${width}x$height: a 1280 x 720 window does not fit, pictures will be cut" >&2
  echo "display $DISPLAY (${width}x$height)" >&2
fi

# The peer: one run per map; each view's eye from its viewpos line.
[ "${KEEP_PEER:-0}" = 1 ] && [ -s "$out/eyes.txt" ] && peer_maps="" || { peer_maps=$maps; : > "$out/eyes.txt"; }
for map in $peer_maps; do
  home=$(mktemp -d)
  mkdir -p "$home/.openarena/baseoa"
  cfg="$home/.openarena/baseoa/compare_views.cfg"
  printf 'con_notifytime -1\ncg_draw2D 0\ncg_drawGun 0\nr_drawentities 0\ncg_fov 70\nnoclip\n' > "$cfg"
  awk -v m="$map" '$2 == m { printf "setviewpos %s %s %s %s\nwait 60\necho view %s\nviewpos\nscreenshot %s\nwait 5\n", $3, $4, $5, $6, $1, $1 }' \
    "$out/views.txt" >> "$cfg"
  echo quit >> "$cfg"
  (cd "$home" && HOME="$home" timeout 300 "$peer" +set r_mode -1 \
    +set r_customwidth 1280 +set r_customheight 720 +set r_fullscreen 0 +set s_initsound 0 \
    +set sv_cheats 1 +devmap "$map" +wait 100 +exec compare_views.cfg > "$out/peer_$map.log" 2>&1) || true
  # "view NAME" then "(x y z) : yaw".
  awk '/^view / { name = $2 } /^\(-?[0-9]+ -?[0-9]+ -?[0-9]+\) : / && name != "" {
         gsub(/[()]/, ""); print name, $1, $2, $3, $5; name = "" }' "$out/peer_$map.log" >> "$out/eyes.txt"
  for shot in "$home"/.openarena/baseoa/screenshots/*.tga; do
    # The peer's TGA files are stored bottom row first.
    [ -e "$shot" ] && convert "$shot" -auto-orient "$out/peer_$(basename "$shot" .tga).png"
  done
  rm -rf "$home"
done

# Our game: one run per map on a scratch copy of gamedata/ with the OpenArena data as data://oa.
# A user's own unpacked OpenArena folder (gamedata/oa, as the README makes it) is left out of the
# copy: the test data stands in its place.
mkdir -p "$work/gamedata"
find "$root/gamedata" -mindepth 1 -maxdepth 1 ! -name oa -exec cp -r {} "$work/gamedata/" \;
ln -s "$data" "$work/gamedata/oa"
cat > "$work/ours.sh" <<'EOF'
#!/usr/bin/env bash
# Lines for the game's console, one a second (the console keeps the latest line of a frame).
out=$1 map=$2 game=$3
feed() {
  sleep 4
  echo 'SetGlobalParameterf( 20, 0, 0, 0)'; sleep 1
  echo "LoadBSP( \"data://oa/maps/$map.bsp\", 0.03125)"; sleep 8
  while read -r name x y z yaw; do
    awk -v x="$x" -v y="$y" -v z="$z" -v yaw="$yaw" 'BEGIN { a = yaw * 3.14159265358979 / 180; c = cos(a); s = sin(a)
      printf "SetSpectatorPO( %.6f, %.6f, 0, %.6f, %.6f, 0, 0, 0, 1, %.6f, %.6f, %.6f, 0)\n", c, s, -s, c, x / 32, y / 32, z / 32 }'
    sleep 3
    # Our own window: the display may show other programs' games.
    id=$(xdotool search --pid "$pid" --name "tamber game" | head -1)
    import -window "$id" "$out/ours_$name.png"
  done < "$out/eyes_$map.txt"
}
# The game does not end with its input: it gets SIGTERM (a window close) after the last view.
# It runs as our own child, so its id finds its window; the caller's timeout ends it with us.
fifo=$(mktemp -u)
mkfifo "$fifo"
ALSOFT_DRIVERS=null "$game" < "$fifo" &
pid=$!
feed > "$fifo"
kill -TERM "$pid" 2> /dev/null
wait "$pid" || true
rm -f "$fifo"
EOF
chmod +x "$work/ours.sh"
[ "${KEEP_OURS:-0}" = 1 ] && our_maps="" || our_maps=$maps
for map in $our_maps; do
  awk -v m="$map" 'NR == FNR { if ($2 == m) want[$1] = 1; next } ($1 in want)' "$out/views.txt" "$out/eyes.txt" \
    > "$out/eyes_$map.txt"
  (cd "$work" && timeout 300 "$work/ours.sh" "$out" "$map" "$game" > "$out/ours_$map.log" 2>&1) || true
done

# Luma of a picture without the top rows, downsampled, as plain PGM numbers on one line each.
luma() {  # file [mirror]
  local flip=()
  [ "${2:-}" = mirror ] && flip=(-flop)
  convert "$1" -crop "1280x$((720 - top_rows))+0+$top_rows" +repage "${flip[@]}" -resize "${LUMA_SIZE:-64x36}!" \
    -grayscale Rec601Luma -depth 8 -compress none pgm:- | tail -n +4 | tr -s ' \n' '\n' | grep -v '^$'
}
full_mean() {
  convert "$1" -crop "1280x$((720 - top_rows))+0+$top_rows" +repage -grayscale Rec601Luma -format '%[fx:mean]' info:
}
correlation() {  # two files of numbers
  paste "$1" "$2" | awk '{ n++; sa += $1; sb += $2; saa += $1 * $1; sbb += $2 * $2; sab += $1 * $2 }
    END { va = saa - sa * sa / n; vb = sbb - sb * sb / n
          if (va <= 0 || vb <= 0) print 0; else printf "%.3f\n", (sab - sa * sb / n) / sqrt(va * vb) }'
}

printf '%-18s %-22s %7s %7s %6s %6s %6s %6s  %s\n' view "eye (file units), yaw" ours peer ratio corr mirr other result
pass=0 total=0 unseen=0
while read -r name map x y z yaw kind; do
  total=$((total + 1))
  ours="$out/ours_$name.png" theirs="$out/peer_$name.png"
  eye=$(awk -v n="$name" '$1 == n { printf "%s %s %s, %s", $2, $3, $4, $5 }' "$out/eyes.txt")
  if [ ! -s "$ours" ] || [ ! -s "$theirs" ]; then
    printf '%-18s %-22s %s\n' "$name" "${eye:--}" "missing picture (see the logs in $out)"
    unseen=$((unseen + 1))
    continue
  fi
  mo=$(full_mean "$ours") mp=$(full_mean "$theirs")
  luma "$ours" > "$out/a.txt"; luma "$theirs" > "$out/b.txt"; luma "$theirs" mirror > "$out/c.txt"
  corr=$(correlation "$out/a.txt" "$out/b.txt") mirr=$(correlation "$out/a.txt" "$out/c.txt")
  other=-
  if [ "$kind" = sky ]; then
    for other_yaw in 0 90 180 270; do
      [ "${map}_sky$other_yaw" = "$name" ] || [ ! -s "$out/peer_${map}_sky$other_yaw.png" ] && continue
      luma "$out/peer_${map}_sky$other_yaw.png" > "$out/d.txt"
      c=$(correlation "$out/a.txt" "$out/d.txt")
      other=$(awk -v a="$other" -v b="$c" 'BEGIN { print (a == "-" || b > a) ? b : a }')
    done
  fi
  read -r ratio verdict < <(awk -v a="$mo" -v b="$mp" -v c="$corr" -v m="$mirr" -v o="$other" -v k="$kind" 'BEGIN {
    r = b > 0 ? a / b : 0
    ok = c >= 0.5 && c > m && (k == "sky" ? (o == "-" || c > o) : (r >= 0.75 && r <= 1.25))
    printf "%.2f %s\n", r, ok ? "pass" : "FAIL" }')
  [ "$verdict" = pass ] && pass=$((pass + 1))
  printf '%-18s %-22s %7.3f %7.3f %6s %6s %6s %6s  %s\n' "$name" "$eye" "$mo" "$mp" "$ratio" "$corr" "$mirr" "$other" \
    "$verdict"
done < "$out/views.txt"
echo "$pass of $total views pass; pictures in $out"
status=0
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing maps, not compared: ${missing[*]} (not in $data/maps)"
  status=1
fi
if [ ${#uncompared[@]} -gt 0 ]; then
  echo "maps without a player start, not compared: ${uncompared[*]}"
  status=1
fi
if [ "$unseen" -gt 0 ]; then
  echo "$unseen views not compared: a picture is missing"
  status=1
fi
exit $status
