#!/usr/bin/env bash
# Runs one smoke program that checks itself (by default the window stress program,
# window_stress.cpp; also the backend suite, backend_suite.cpp, and the ownership program,
# ownership.cpp) under Xvfb and a session bus in a sealed temporary home. Passes when it reports
# "<TAG> RESULT ok" and exits 0.
# Usage: run_checked.sh [build dir] [output dir] [program] [tag]
# (an empty output dir is a temporary one, removed after a passing run)
set -euo pipefail
source "$(dirname "$0")/sealed_home.sh"
smoke_home gtk-stress "${1:-}" "${2:-}"
program=${3:-gtk-window-stress}
tag=${4:-STRESS}

status=0
timeout 240 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  "$build/$program" > "$out/$program.log" 2>&1 || status=$?
grep -h "^$tag \|^vemra: " "$out/$program.log" || true
echo "exit status $status"
passed=no
if [ "$status" -eq 0 ] && grep -q "^$tag RESULT ok" "$out/$program.log"; then
  passed=yes
fi
smoke_end $passed
