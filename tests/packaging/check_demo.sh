#!/usr/bin/env bash
# The demonstration from the installed tree alone, as a new user without hardware runs it: one fax from the
# simulated devices arrives in that user's inbox, and nothing of the demonstration is left behind.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null
prefix=$(find "$stage" -path '*/bin/orva-inbox' -printf '%h\n' | head -1)/..
home=$stage/home; mkdir -p "$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DOCUMENTS_DIR ORVA_REGISTRY_DIR ORVA_DOSDEVICES DBUS_SESSION_BUS_ADDRESS
export HOME=$home XDG_RUNTIME_DIR=$stage/run TMPDIR=$stage/tmp
mkdir -p -m 700 "$XDG_RUNTIME_DIR"; mkdir -p "$TMPDIR"
out=$stage/demo.out
as_user=()
if [ "$(id -u)" = 0 ]; then
  # As a new user would: not root, in no group of the machine's.
  chmod 755 "$stage"
  chown -R 65534:65534 "$home" "$XDG_RUNTIME_DIR" "$TMPDIR"
  touch "$out" && chown 65534:65534 "$out"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if ! timeout 300 "${as_user[@]}" "$prefix/bin/orva-inbox" --demo >"$out" 2>&1; then
  tail -40 "$out"; echo "the demonstration failed"; exit 1
fi
fax=$(find "$home/Documents/Faxes/Received" -name 'MLRF*_0312345678_N.tif')
[ -n "$fax" ] || { tail -40 "$out"; echo "no fax in the inbox"; exit 1; }
[ "$(stat -c %a "$fax")" = 600 ] || { echo "the fax is not private: $(stat -c %a "$fax")"; exit 1; }
grep -q "demo: done; the fax is $fax" "$out" || { tail -20 "$out"; exit 1; }
[ -z "$(ls -A "$TMPDIR")" ] || { echo "left behind: $(ls "$TMPDIR")"; exit 1; }
[ ! -e "$home/.config/orvane" ] || { echo "the demonstration changed the user's settings"; exit 1; }
echo "the installed demonstration delivered $fax"
