#!/usr/bin/env bash
# tools/setup.sh game  - install what is missing, build, run the game on gamedata/
# tools/setup.sh test  - install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-}"
case "$what" in
  game|test) ;;
  *) echo "usage: tools/setup.sh game|test" >&2; exit 2 ;;
esac
shift

tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBER_BENCH=OFF
cmake --build build

if [ "$what" = game ]; then
  # From the repository root the game finds gamedata/ in its working directory.
  if [ -n "${DISPLAY:-}" ]; then
    exec build/host/game "$@"
  fi
  echo "no DISPLAY: the game runs on a virtual screen (type Lua lines here; Ctrl+C ends it)"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/host/game "$@"
fi

# -noreset: otherwise the X server resets whenever its last client leaves and hangs up on
# connections that arrive meanwhile (a window test then gets SDL's offscreen driver).
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --test-dir build --output-on-failure -j2
