#!/usr/bin/env bash
# Runs the ownership program (ownership.cpp) under Xvfb on a private session bus in a sealed
# temporary home. Passes when it reports "OWNERSHIP RESULT ok" and exits 0. Usage: run_ownership.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build/test}" && pwd)
out=$(mktemp -d /tmp/gtk-ownership.XXXXXX)
export HOME=$out/home XDG_CACHE_HOME=$out/cache XDG_CONFIG_HOME=$out/config XDG_DATA_HOME=$out/data
export XDG_RUNTIME_DIR=$out/run TMPDIR=$out
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

status=0
timeout 60 xvfb-run -a -s "-screen 0 640x480x24" dbus-run-session -- \
  "$build/gtk-ownership" > "$out/ownership.log" 2>&1 || status=$?
grep -h "^OWNERSHIP\|^vemra: " "$out/ownership.log" || true
echo "exit status $status"
if [ "$status" -eq 0 ] && grep -q "^OWNERSHIP RESULT ok" "$out/ownership.log"; then
  rm -rf "$out"
  exit 0
fi
echo "output in $out"
exit 1
