#!/bin/sh
# Runs a test with umockdev's preloaded library, which points libudev at a simulated device tree. The
# sanitizers' runtimes then no longer come first in the library list; that is expected here.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" exec umockdev-wrapper "$@"
