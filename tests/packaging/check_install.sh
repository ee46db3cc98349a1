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
         share/doc/orva/examples/mail-fax share/orva/devices.reg \
         share/icons/hicolor/scalable/apps/orva.svg; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -n "$(find "$stage" -path '*/share/fontconfig/conf.avail/65-orva-fonts.conf')" ] || { echo "not installed: the font alias"; exit 1; }
[ -L "$(find "$stage" -path '*/etc/fonts/conf.d/65-orva-fonts.conf' | head -1)" ] || { echo "the font alias is not enabled"; exit 1; }
for page in "$src"/docs/man/*.[18]; do
  out=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$out" ] || { echo "$page: $out"; exit 1; }
done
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
