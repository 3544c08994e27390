#!/bin/sh
# Runs a command on an Xvfb display of its own. The server picks a free display number itself
# (-displayfd), so tests started in parallel never race for one as "xvfb-run -a" can. It keeps
# running as it started when its last client leaves (-noreset): a test's display never goes
# through the server's reset between two of its programs.
# Usage: with_xvfb.sh [-s WxHxD] [-d DPI] command [arguments...]
set -eu
screen=1600x1000x24
dpi=96
while [ $# -gt 0 ]; do
  case $1 in
    -s) screen=$2; shift 2 ;;
    -d) dpi=$2; shift 2 ;;
    *) break ;;
  esac
done
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 "$screen" -dpi "$dpi" -nolisten tcp -noreset 3>"$work/display" 2>"$work/log" &
server=$!
tries=0
while [ ! -s "$work/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "with_xvfb.sh: Xvfb did not start" >&2
    cat "$work/log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY
# Nor does a window reach the machine's or the developer's session bus; that bus starts no
# accessibility bus either, so GTK is told not to look for one.
NO_AT_BRIDGE=1
export NO_AT_BRIDGE
# WebKit runs its web process in a bubblewrap sandbox. Where bubblewrap cannot set one up (a
# chroot whose root is no mount point: "Failed to make / slave") the page never loads, so there,
# and only for the tests, the web process runs without it. The program never turns it off.
if command -v bwrap >/dev/null 2>&1 && ! bwrap --ro-bind / / --dev /dev --proc /proc true 2>/dev/null; then
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS
fi
status=0
sh "$(dirname "$0")/on_private_bus.sh" "$@" || status=$?
if [ "$status" != 0 ] && ! kill -0 "$server" 2>/dev/null; then
  echo "with_xvfb.sh: Xvfb on $DISPLAY ended before the command did" >&2
  cat "$work/log" >&2
fi
exit "$status"
