#!/bin/sh
# session.sh <lua_session> [lua_session options] case.lua... - runs a case with the actor scripts
# of tools/cases/actors/ added to the copy of gamedata/ the session plays in.
set -e
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
overlay=$(mktemp -d)
trap 'rm -rf "$overlay"' EXIT
# Real copies: the session copies the folder again, and resolves links on the way.
mkdir "$overlay/gamedata"
for entry in "$source_dir"/gamedata/*; do [ "$(basename "$entry")" = oa ] || cp -r "$entry" "$overlay/gamedata/"; done
for script in "$here"/actors/*.lua; do cp "$script" "$overlay/gamedata/scripts/actors/"; done
session=$1
shift
TAMBER_SOURCE_DIR=$overlay "$session" "$@"
