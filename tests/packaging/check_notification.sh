#!/usr/bin/env bash
# The notification of a received fax as a real notification daemon shows it: dunst on a virtual display,
# orva-inbox --demo on a private session bus; dunst's history must hold the summary and the body, and a
# picture of the screen goes to $ORVA_SCREENSHOT when that is set.
#
#   check_notification.sh BUILD      (run under scripts/xvfb-tray)
set -euo pipefail
build=$1
command -v dunst >/dev/null && command -v dunstctl >/dev/null || { echo "dunst is not installed"; exit 77; }
work=$(mktemp -d)
trap 'kill "$dunst_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
dunst_pid=""
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CACHE_HOME=$work/cache TMPDIR=$work/tmp
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DOCUMENTS_DIR ORVA_REGISTRY_DIR ORVA_DOSDEVICES
mkdir -p "$HOME/.config/dunst" "$TMPDIR" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# Kept on screen until the picture is taken; the thumbnail beside the text.
cat >"$HOME/.config/dunst/dunstrc" <<'RC'
[global]
    width = 420
    height = 160
    origin = top-right
    offset = 20x20
    font = IPAPGothic 10
    icon_position = left
    max_icon_size = 96
    show_indicators = no
[urgency_normal]
    timeout = 0
RC
run() {
  dunst -config "$HOME/.config/dunst/dunstrc" >"$work/dunst.log" 2>&1 &
  dunst_pid=$!
  # Asked before it owns its names, the bus would start a dunst of its own with the default settings.
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
  done
  timeout 300 "$build/tools/inbox/orva-inbox" --demo >"$work/demo.out" 2>&1 || { tail -30 "$work/demo.out"; exit 1; }
  sleep 1
  if [ -n "${ORVA_SCREENSHOT:-}" ]; then import -window root "$ORVA_SCREENSHOT"; fi
  # The history holds what was shown once it is closed.
  dunstctl close-all
  sleep 0.5
  dunstctl history >"$work/history.json"
  python3 - "$work/history.json" <<'PY'
import json, sys
shown = [n for group in json.load(open(sys.argv[1]))["data"] for n in group]
summaries = [(n["summary"]["data"], n["body"]["data"]) for n in shown]
ok = any(s == "Fax received" and b.startswith("from 0312345678, 1 page\n") and "/Documents/Faxes/Received/MLRF" in b
         for s, b in summaries)
print("dunst showed:", summaries)
sys.exit(0 if ok else 1)
PY
}
export -f run
export work build
dbus-run-session -- bash -c run
