#!/usr/bin/env bash
# The Debian package on a machine of its own (a fresh Debian 12, as root): apt-get installs it with
# its dependencies, the installed kelvrac and morvelc split and rebuild a file identical to cmp,
# kelvra prints its help without a display, and apt-get purge leaves none of its files behind.
# Not a CTest test (it changes the machine); run it in a throw-away system, for example:
#   ../shared/tools/fresh-debian12.sh 'bash scripts/package.sh && bash tests/packaging/deb_install_check.sh'
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(ls "$PWD"/build/package/kelvra_*_amd64.deb)
fail() { echo "deb_install_check: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

apt-get install -y -qq "$deb" >/dev/null
mapfile -t files < <(dpkg -L kelvra)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 5000000 /dev/urandom >"$work/sample.bin"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY kelvrac sample.bin --size 2MB --morvel -o pieces -n)
[[ -x $work/pieces/Morvel ]] || fail "no Self-Uniting app beside the pieces"
morvelc "$work/pieces/disk3.kvd" -o "$work/rebuilt.bin" -n
cmp "$work/sample.bin" "$work/rebuilt.bin"
env -u DISPLAY -u WAYLAND_DISPLAY kelvra --help | grep -q -- "--size" || fail "kelvra --help"
[[ $(readlink -f /usr/bin/kelvra) == /usr/lib/kelvra/Kelvra ]] || fail "kelvra is not the program"

apt-get purge -y -qq kelvra >/dev/null
left=()
for path in "${files[@]}"; do
  # Folders the system shares with other packages (/usr/bin, /usr/share/...) stay.
  if [[ -e $path || -L $path ]] && ! [[ -d $path && $path != /usr/lib/kelvra* && $path != /usr/share/doc/kelvra* ]]; then
    left+=("$path")
  fi
done
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "deb_install_check: installed, split and rebuilt identically, purged without a trace"
