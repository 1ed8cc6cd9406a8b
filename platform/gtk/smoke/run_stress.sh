#!/usr/bin/env bash
# Runs the window stress program (window_stress.cpp) under Xvfb in a sealed temporary home.
# Passes when it reports "STRESS RESULT ok" and exits 0. Usage: run_stress.sh [build dir] [output dir]
set -euo pipefail
source "$(dirname "$0")/sealed_home.sh"
smoke_home gtk-stress "$@"

status=0
timeout 240 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  "$build/gtk-window-stress" > "$out/stress.log" 2>&1 || status=$?
grep -h "^STRESS\|^vemra: " "$out/stress.log" || true
echo "exit status $status"
passed=no
if [ "$status" -eq 0 ] && grep -q "^STRESS RESULT ok" "$out/stress.log"; then
  passed=yes
fi
smoke_end $passed
