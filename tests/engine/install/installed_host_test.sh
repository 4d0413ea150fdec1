#!/bin/sh
# Installs the build into a temporary prefix, builds a host outside the tree against the
# installed files only (through pkg-config) and runs one console command in it.
# Usage: installed_host_test.sh <build dir> <source dir>
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"

# Exactly the library, the facade header with its action words and the pkg-config file.
pc=$(find "$work/prefix" -name tamber.pc)
if [ "$(find "$work/prefix" -type f | wc -l)" -ne 4 ] || [ ! -f "$work/prefix/include/tamber/tamber_sdk.h" ] ||
   [ ! -f "$work/prefix/include/tamber/core/actor_actions.h" ] ||
   [ -z "$pc" ] || [ ! -f "$(dirname "$pc")/../lib_tamber.so" ]; then
  echo "unexpected installed files:"
  find "$work/prefix" -type f
  exit 1
fi

PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir tamber)
cp "$source/tests/engine/install/host.cpp" "$work/host.cpp"
cd "$work"
# CXX, CXXFLAGS and LDFLAGS as for the library (a sanitizer build needs its runtime here too).
${CXX:-c++} ${CXXFLAGS:-} -std=c++17 -o host host.cpp $(pkg-config --cflags --libs tamber sdl2 glew openal) \
  ${LDFLAGS:-} -Wl,-rpath,"$libdir"
# The host links the installed library, not the one in the build tree.
ldd ./host | grep -q "$work/prefix/.*lib_tamber.so" || { echo "host does not use the installed library"; ldd ./host; exit 1; }

./host > run.log 2>&1 || { cat run.log; exit 1; }
grep -qxF 'result=[2 ]' run.log || { echo "console result is not \"2 \":"; cat run.log; exit 1; }
cat run.log
echo "installed host: 2"
