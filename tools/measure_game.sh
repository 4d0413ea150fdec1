#!/usr/bin/env bash
# tools/measure_game.sh [seconds] - start-up time and frame rate of the game's default scene.
#
# Runs build/host/game twice on one copy of gamedata/ (under Xvfb when there is no DISPLAY):
# a cold start that imports the model, then a warm start from its cache, for the given
# seconds. A small preloaded library timestamps every buffer swap and the time the loop
# sleeps. The first two swaps are the black frames before the engine exists; the third is
# the first frame of the scene. The loop is paced to 60 frames a second at most, so besides
# the frame rate it reports the busy time of a frame (frame time less the sleep), which is
# what the frame rate would be without pacing. MEASURE_INPUT names a file of Lua lines typed
# into the console at start (every line runs, in order, from the first frame on).
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
cd "$(dirname "$0")/.."
root=$PWD
seconds="${1:-10}"
game="$root/build/host/game"
[ -x "$game" ] || { echo "build the game first (cmake --build build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/gamedata" "$work/gamedata"

cat > "$work/swap_clock.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static double start, slept;
static FILE* log_file;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

__attribute__((constructor)) static void begin(void) {
  start = now();
  log_file = fopen("swap_times.txt", "w");
}

void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  real(window);
  if (log_file) {
    fprintf(log_file, "%.6f %.6f\n", now() - start, slept);
    fflush(log_file);
  }
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static int (*real)(const struct timespec*, struct timespec*);
  if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  // Only the loop's own sleeps: the renderer's and the sound mixer's threads sleep too.
  if (gettid() != getpid()) return real(request, remaining);
  const double before = now();
  const int result = real(request, remaining);
  slept += now() - before;
  return result;
}
EOF
cc -O2 -shared -fPIC -o "$work/swap_clock.so" "$work/swap_clock.c" -ldl

run() {
  cd "$work"
  # Lua lines of MEASURE_INPUT reach the console through a pipe (set-up of a variant).
  cat "${MEASURE_INPUT:-/dev/null}" | ALSOFT_DRIVERS=null LD_PRELOAD="$work/swap_clock.so" "$game" > game_log.txt 2>&1 &
  local pid=$!
  sleep "$1"
  # SDL turns SIGTERM into a quit request: the game shuts down as on a window close.
  kill -TERM "$pid"
  wait "$pid" || true
}

report() {
  awk -v what="$1" '
    { t[NR] = $1; s[NR] = $2 }
    END {
      if (NR < 4) { print what ": fewer than two scene frames were shown"; exit 1 }
      printf "%s: first scene frame shown %.3f s after the program started\n", what, t[3]
      if (what != "warm start") exit 0
      # Frame rate over the second half of the run (past start-up and the first frames).
      first = 3
      for (i = 3; i <= NR; ++i) if (t[i] >= t[3] + (t[NR] - t[3]) / 2) { first = i; break }
      frames = NR - first
      span = t[NR] - t[first]
      busy = span - (s[NR] - s[first])
      printf "frames per second: %.1f (paced to 60 at most, %d frames in %.2f s)\n", frames / span, frames, span
      printf "busy time per frame: %.2f ms (%.1f frames per second without pacing)\n", 1000 * busy / frames, frames / busy
    }' "$work/swap_times.txt"
}

# The first run imports the model and writes its cache; the second starts from the cache.
run 5
report "cold start"
run "$seconds"
report "warm start"
