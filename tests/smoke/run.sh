#!/usr/bin/env bash
# Runs the backend smoke program under Xvfb in a sealed temporary home, drives the two clicks
# that need a user gesture, starts a second instance while the first runs, and takes a
# screenshot. Usage: tests/smoke/run.sh [build dir] [output dir]
set -euo pipefail
source "$(dirname "$0")/sealed_home.sh"
smoke_home gtk-smoke "$@"
mkdir -p "$HOME/Downloads"
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' > "$XDG_CONFIG_HOME/user-dirs.dirs"
rm -f "$HOME/Downloads/greeting.txt"

cat > "$out/inner.sh" <<EOS
set -u
cd "$build"
SMOKE_HOLD_MS=2500 ./gtk-smoke > "$out/smoke.log" 2>&1 &
pid=\$!
wait_for() { for _ in \$(seq 200); do grep -q "\$1" "$out/smoke.log" && return 0; sleep 0.1; done; return 1; }
if wait_for "SMOKE CLICK-NOW"; then
  ./gtk-smoke vemra-desktop://open/x --flag > "$out/second.log" 2>&1
  echo "second instance exit \$?" >> "$out/second.log"
  win=\$(xdotool search --name "^Vemra smoke\$" | head -n 1)
  xdotool windowraise "\$win"
  xdotool mousemove --window "\$win" 100 25 click 1
  sleep 0.3
  xdotool mousemove --window "\$win" 320 25 click 1
  xdotool key alt+shift+space
fi
wait_for "SMOKE READY-FOR-SCREENSHOT" && import -window root "$out/screenshot.png"
wait \$pid
echo "first instance exit \$?" >> "$out/smoke.log"
EOS
timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$out/inner.sh" 2>/dev/null || true
grep -h "^SMOKE\|exit" "$out/smoke.log" "$out/second.log" || true
passed=no
if grep -q "^SMOKE RESULT ok" "$out/smoke.log" && grep -q "^SMOKE CLOSE-OK" "$out/smoke.log" &&
   grep -q "first instance exit 0" "$out/smoke.log" && grep -q "second instance exit 0" "$out/second.log"; then
  passed=yes
fi
smoke_end $passed
