#!/usr/bin/env bash
# Runs the window stress program (window_stress.cpp) under Xvfb in a sealed temporary home.
# Passes when it reports "STRESS RESULT ok" and exits 0. Usage: run_stress.sh [build dir] [output dir]
set -euo pipefail
build=$(cd "${1:-build/test}" && pwd)
keep=${2:+yes}
out=${2:-$(mktemp -d /tmp/gtk-stress.XXXXXX)}
mkdir -p "$out"
export HOME=$out/home XDG_CACHE_HOME=$out/cache XDG_CONFIG_HOME=$out/config XDG_DATA_HOME=$out/data
export XDG_RUNTIME_DIR=$out/run
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

status=0
timeout 240 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  "$build/gtk-window-stress" > "$out/stress.log" 2>&1 || status=$?
grep -h "^STRESS\|^vemra: " "$out/stress.log" || true
echo "exit status $status"
if [ "$status" -eq 0 ] && grep -q "^STRESS RESULT ok" "$out/stress.log"; then
  # A temporary folder of our own is removed after a passing run.
  [ -n "$keep" ] || rm -rf "$out"
  exit 0
fi
echo "output in $out"
exit 1
