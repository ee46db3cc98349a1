#!/usr/bin/env bash
# The menu entry as a desktop starts it (run under scripts/xvfb-tray): its Exec line starts reception with
# orva's window, not headless; the window appears on the display; a stop ends both.
#
#   check_menu_entry.sh BUILD SOURCE
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
inbox_pid=""
trap '[ -n "$inbox_pid" ] && kill "$inbox_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CACHE_HOME=$work/cache
export ORVA_REGISTRY_DIR=$work/registry ORVA_DOSDEVICES=$work/dosdevices ORVA_DEVICE_VIEW=0
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DOCUMENTS_DIR DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
exec_line=$(sed -n 's/^Exec=//p' "$src/packaging/orva.desktop")
read -r -a argv <<<"$exec_line"
[ "${argv[0]}" = orva-inbox ] || { echo "the menu entry runs ${argv[0]}, not orva-inbox"; exit 1; }
PATH=$build/tools/inbox:$build:$PATH "${argv[@]}" --no-notify >"$work/inbox.out" 2>&1 &
inbox_pid=$!
shown() { local tree; tree=$(xwininfo -root -tree 2>/dev/null) || return 1; grep -q '"Orvane": ("orva"' <<<"$tree"; }
for _ in $(seq 150); do
  shown && break
  sleep 0.2
done
shown || { cat "$work/inbox.out"; echo "no orva window on the display"; exit 1; }
grep -q "orva-inbox: started .*/orva /r" "$work/inbox.out" || { cat "$work/inbox.out"; exit 1; }
if grep -q -- "--headless" "$work/inbox.out"; then cat "$work/inbox.out"; echo "orva was started headless"; exit 1; fi
# Minimised (which hides it), then again from the menu while it runs: the window is shown, nothing else starts.
viewable() { local info; info=$(xwininfo -name Orvane 2>/dev/null) || return 1; grep -q 'Map State: IsViewable' <<<"$info"; }
xdotool search --name '^Orvane$' windowminimize
for _ in $(seq 50); do viewable || break; sleep 0.1; done
! viewable || { echo "the window did not hide"; exit 1; }
PATH=$build/tools/inbox:$build:$PATH "${argv[@]}" --no-notify >"$work/again.out" 2>&1 || { cat "$work/again.out"; exit 1; }
grep -q "reception already runs; its window is shown" "$work/again.out" || { cat "$work/again.out"; exit 1; }
for _ in $(seq 50); do viewable && break; sleep 0.1; done
viewable || { echo "the window was not shown"; exit 1; }
kill -TERM "$inbox_pid"
status=0
wait "$inbox_pid" || status=$?
inbox_pid=""
[ "$status" = 0 ] || { cat "$work/inbox.out"; echo "orva-inbox ended with $status"; exit 1; }
echo "the menu entry started reception with orva's window"
