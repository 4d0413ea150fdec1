#!/usr/bin/env bash
# tools/sanitize.sh [ctest arguments...] - builds the engine and every test program with
# AddressSanitizer and UndefinedBehaviorSanitizer (clang, build dir build-asan) and runs the
# whole suite under Xvfb. Any finding stops its program: memory errors, undefined behaviour
# and leaks at exit alike. Only system libraries' own findings are suppressed
# (tools/sanitize_lsan.supp).
#
# SANITIZE_JOBS sets the build and test parallelism (default 3), SANITIZE_BUILD_DIR the build
# folder; extra arguments go to ctest, for example: tools/sanitize.sh -R test_core
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs="${SANITIZE_JOBS:-3}"
build="${SANITIZE_BUILD_DIR:-$root/build-asan}"

# -O1 with line tables: a fifth less build time than -O2 -g, and every report still names its lines.
flags="-O1 -gline-tables-only -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTAMBER_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" > /dev/null
cmake --build "$build" -j "$jobs"

# Every program of the suite runs with these, child processes (the game) included.
# A request for more memory than exists fails as it does without the sanitizer (tests check it).
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tools/sanitize_lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Mesa's GL driver (swrast_dri.so, llvmpipe) is unloaded when a program closes its X display
# (the game and the installed host do, through SDL_Quit), and leaves behind blocks that only its
# own data pointed to; they are then reported from an unknown module. Loaded from the start it
# is never unloaded, so what it keeps stays reachable. (Only the tests get it, not the X server.)
preload="${LD_PRELOAD:-}"
for driver in /usr/lib/*/dri/swrast_dri.so; do
  if [ -e "$driver" ]; then preload="$driver${preload:+:$preload}"; fi
done
# The installed-host test builds a host against the installed library; it must carry the
# same runtime.
export CXX=clang++ CXXFLAGS="$flags" LDFLAGS="-fsanitize=address,undefined"

# -noreset: the X server otherwise resets whenever its last client leaves (a window test closing
# its display) and hangs up on connections that arrive meanwhile; SDL then falls back to its
# offscreen EGL driver and the window tests fail.
start=$(date +%s)
status=0
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  env LD_PRELOAD="$preload" ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?
echo "sanitizer suite: $(( $(date +%s) - start )) s, exit status $status"
exit $status
