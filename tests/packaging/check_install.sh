#!/usr/bin/env bash
# What a package installs: the files in place, every man page clean under groff's warnings, the user unit
# accepted by systemd-analyze (its documentation found among the installed man pages).
set -euo pipefail
build=$1 src=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null
prefix=$(find "$stage" -path '*/bin/orva' -printf '%h\n' | head -1)/..
for f in bin/orva bin/orva-inbox bin/orva-devsim bin/orva-reg bin/hwctl64 lib/udev/rules.d/70-orvane.rules share/applications/orva.desktop \
         share/man/man1/orva.1.gz share/man/man1/orva-inbox.1.gz share/man/man8/hwctl64.8.gz share/doc/orva/copyright \
         share/doc/orva/examples/mail-fax share/orva/devices.reg share/orva/orva-autostart.desktop \
         share/icons/hicolor/scalable/apps/orva.svg; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The desktop's module in the package's private folder, not beside the program; the installed program finds
# it there (its window comes up on Qt's offscreen platform).
module=$(find "$stage" -name orva-qt.so)
case "$module" in "$(cd "$prefix" && pwd)"/lib/*orva/orva-qt.so) ;; *) echo "the desktop module is not in lib/.../orva: ${module:-none}"; exit 1 ;; esac
[ "$(stat -c %a "$module")" = 644 ] || { echo "$module: mode $(stat -c %a "$module")"; exit 1; }
home=$stage/home; mkdir -p "$home/run"; chmod 700 "$home/run"
XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config ORVA_REGISTRY_DIR=$home/registry \
  ORVA_DOSDEVICES=$home/dos ORVA_DEVICE_VIEW=0 QT_QPA_PLATFORM=offscreen "$prefix/bin/orva" >"$home/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "$module" "/proc/$pid/maps" 2>/dev/null && break; sleep 0.1; done
loaded=$(grep -c "$module" "/proc/$pid/maps" 2>/dev/null || true)
kill -TERM $pid 2>/dev/null || true
rc=0; wait $pid || rc=$?
[ "${loaded:-0}" -gt 0 ] && [ $rc = 0 ] || { echo "the installed orva did not load $module (status $rc)"; cat "$home/out"; exit 1; }
[ -n "$(find "$stage" -path '*/share/fontconfig/conf.avail/65-orva-fonts.conf')" ] || { echo "not installed: the font alias"; exit 1; }
[ -L "$(find "$stage" -path '*/etc/fonts/conf.d/65-orva-fonts.conf' | head -1)" ] || { echo "the font alias is not enabled"; exit 1; }
for page in "$src"/docs/man/*.[18]; do
  out=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$out" ] || { echo "$page: $out"; exit 1; }
done
grep -qx 'Exec=orva-inbox --desktop' "$prefix/share/applications/orva.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/orva.desktop" "$prefix/share/orva/orva-autostart.desktop"
fi
unit=$(find "$stage" -name orva-inbox.service | head -1)
[ -n "$unit" ] || { echo "no orva-inbox.service"; exit 1; }
grep -q '^TimeoutStopSec=infinity$' "$unit"
if command -v systemd-analyze >/dev/null; then
  # The unit names the installed program; here it lives in the staging tree.
  sed -i "s#^ExecStart=.*/orva-inbox#ExecStart=$prefix/bin/orva-inbox#" "$unit"
  rt=$stage/run; mkdir -m 700 "$rt"
  MANPATH=$prefix/share/man XDG_RUNTIME_DIR=$rt systemd-analyze --user verify "$unit"
fi
echo "installed files, man pages and the user unit are sound"
