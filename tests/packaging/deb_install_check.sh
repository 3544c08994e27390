#!/usr/bin/env bash
# The Debian package on a machine of its own (a fresh Debian 12, as root): apt-get installs it with
# its dependencies and what it recommends (desktop-file-utils, taken away first as a minimal system
# lacks it), the installed kelvrac and morvelc split and rebuild a file identical to cmp, kelvra
# prints its help without a display, Debian's triggers make pieces known to GLib and, for an
# ordinary user, open them with the entry that unites their set; that user's file-manager
# registration is offered by GLib at once and no more once removed; apt-get purge undoes the
# system-wide file-manager registration and leaves none of its files behind.
# Not a CTest test (it changes the machine); run it in a throw-away system, for example:
#   ../shared/tools/fresh-debian12.sh 'bash scripts/package.sh && bash tests/packaging/deb_install_check.sh'
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(ls "$PWD"/build/package/kelvra_*_amd64.deb)
fail() { echo "deb_install_check: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

# What the project's own tools installed here and a minimal system lacks.
if [[ $(dpkg-query -W -f='${Status}' desktop-file-utils 2>/dev/null) == "install ok installed" ]]; then
  apt-get purge -y -qq desktop-file-utils >/dev/null
fi
rm -f /usr/share/applications/mimeinfo.cache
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

# An ordinary user's session: no display, no session bus.
user=kelvra-check
id "$user" >/dev/null 2>&1 || useradd -m "$user"
home=$(getent passwd "$user" | cut -d: -f6)
as_user() {
  runuser -u "$user" -- env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$@"
}
offered() { as_user gio mime application/x-kelvra-piece; }
install -o "$user" -m 644 "$work/pieces/disk1.kvd" "$home/disk1.kvd"
[[ $(offered) == *kelvra-unite.desktop* ]] || fail "pieces do not open with kelvra-unite.desktop for $user"
as_user gio open "$home/disk1.kvd" || fail "gio open of a piece fails for $user"
as_user /usr/lib/kelvra/KelvraShellRegister register >/dev/null || fail "register failed for $user"
[[ $(offered) == *kelvra-shell.desktop* ]] || fail "the registered entry is not offered"
as_user /usr/lib/kelvra/KelvraShellRegister unregister >/dev/null || fail "unregister failed for $user"
[[ $(offered) != *kelvra-shell.desktop* ]] || fail "the removed entry is still offered"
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
