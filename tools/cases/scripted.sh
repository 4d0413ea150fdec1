#!/bin/sh
# scripted.sh <lua_session> [lua_session options] case.lua... - runs a case with the actor scripts
# of tools/cases/actors/ added to a copy of gamedata/ that the session copies again to play in
# (plain copies: the session's own copy does not follow links).
set -e
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
overlay=$(mktemp -d)
trap 'rm -rf "$overlay"' EXIT
cp -r "$source_dir/gamedata" "$overlay/gamedata"
rm -rf "$overlay/gamedata/oa"
cp "$here"/actors/*.lua "$overlay/gamedata/scripts/actors/"
session=$1
shift
TAMBER_SOURCE_DIR=$overlay "$session" "$@"
