#!/usr/bin/env bash
# tools/bench_openarena_peer.sh - the peer figure for bench/bsp_render_bench: Debian's
# openarena playing demo088-test1 (oa_shouse) as a timedemo at 1280 x 720 under Xvfb, once
# with each of its renderers. Installs the game when missing (benchmarks only: the engine and
# its tests never need it). Prints the game's "frames ... fps" line per renderer.
set -euo pipefail
if ! [ -x /usr/games/openarena ]; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q openarena > /dev/null
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for renderer in opengl1 opengl2; do
  # Smaller hunks fail to load the demo.
  line=$(cd "$home" && HOME="$home" xvfb-run -a -s "-screen 0 1280x720x24" /usr/games/openarena \
    +set r_mode -1 +set r_customwidth 1280 +set r_customheight 720 +set r_fullscreen 0 \
    +set s_initsound 0 +set cl_renderer "$renderer" +set com_hunkmegs 512 +set nextdemo quit \
    +set timedemo 1 +demo demo088-test1 2>&1 | grep -E '^[0-9]+ frames .* fps' || true)
  echo "openarena $renderer: ${line:-no timedemo line (did the demo load?)}"
done
