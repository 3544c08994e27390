#!/usr/bin/env bash
# The Debian package on a machine of its own (a fresh Debian 12, as root): apt-get installs it with
# its dependencies, the installed kelvrac and morvelc split and rebuild a file identical to cmp,
# kelvra prints its help without a display, Debian's triggers make pieces known to GLib and open
# with the entry that unites their set, and apt-get purge undoes the system-wide file-manager
# registration and leaves none of its files behind.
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
gio info -a standard::content-type "$work/pieces/disk1.kvd" | grep -q 'application/x-kelvra-piece' ||
  fail "a piece is not recognised"
gio mime application/x-kelvra-piece | grep -q 'kelvra-unite.desktop' ||
  fail "pieces do not open with kelvra-unite.desktop"
extension=""
if /usr/lib/kelvra/KelvraShellRegister register --classic; then
  extension=$(find /usr/lib -path '*/nautilus/extensions-*/libkelvrashell-nautilus.so' -type l | head -n 1)
  [[ -n $extension ]] || fail "register --classic linked no Nautilus extension"
fi

apt-get purge -y -qq kelvra >/dev/null
left=()
for path in "${files[@]}"; do
  # Folders the system shares with other packages (/usr/bin, /usr/share/...) stay.
  if [[ -e $path || -L $path ]] && ! [[ -d $path && $path != /usr/lib/kelvra* && $path != /usr/share/doc/kelvra* ]]; then
    left+=("$path")
  fi
done
if [[ -n $extension ]] && [[ -L $extension ]]; then
  left+=("$extension")
fi
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "deb_install_check: installed, split and rebuilt identically, purged without a trace${extension:+, system-wide registration undone}"
