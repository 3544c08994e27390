#!/bin/sh
# The tests' session bus offers nothing the machine has installed: a file manager planted in the
# user's and the system's service folders (as installing Nautilus, Nemo or Dolphin does) is not
# activatable there, while the same folders do offer it on a standard session bus.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for data in "$work/home" "$work/system"; do
  mkdir -p "$data/dbus-1/services"
  printf '[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/false\n' \
    > "$data/dbus-1/services/org.freedesktop.FileManager1.service"
done
export XDG_DATA_HOME="$work/home" XDG_DATA_DIRS="$work/system"
names='gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus
       --method org.freedesktop.DBus.ListActivatableNames'
standard=$(dbus-run-session -- $names 2>/dev/null)
private=$("$here/on_private_bus.sh" $names 2>/dev/null)
case $standard in
  *org.freedesktop.FileManager1*) ;;
  *) echo "the planted service is not seen even on a standard bus: $standard" >&2; exit 1 ;;
esac
case $private in
  *org.freedesktop.FileManager1*) echo "the tests' bus offers the machine's file manager: $private" >&2; exit 1 ;;
  "") echo "no answer from the tests' bus" >&2; exit 1 ;;
esac
echo "tests' bus offers: $private"
