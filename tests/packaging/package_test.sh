#!/bin/sh
# The Debian package as scripts/package.sh makes it (packaging/build_package.sh, in a build folder
# of the test's own): lintian finds no error, no ldconfig call and no program without hardening,
# and readelf sees every program's relocations bound at start; the dependencies come from
# dpkg-shlibdeps, and desktop-file-utils is recommended; the desktop entries start /usr/bin/kelvra;
# every file lies under /usr, no desktop cache is shipped (Debian's triggers make
# them) and the program folder holds no test host. Its prerm undoes the system-wide file-manager
# registration on removal, keeps it on upgrade, leaves a user's own registration alone and lets
# the removal go on when the tool fails or is missing.
# Usage: package_test.sh <build folder> <work folder>
# The package is built with the build folder's compiler launcher (ccache), if it has one; its
# build folder is kept between runs.
set -eu
build=$1
work=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
fail() { echo "package_test: $*" >&2; exit 1; }

launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -n "$launcher" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER="$launcher" CMAKE_C_COMPILER_LAUNCHER="$launcher"
fi
"$source/packaging/build_package.sh" "$work/build" >"$work/build.log" 2>&1 ||
  { tail -n 50 "$work/build.log" >&2; fail "the package build failed"; }
deb=$(ls "$work"/build/kelvra_*_amd64.deb) || fail "no kelvra_<version>_amd64.deb"
echo "package: $deb"

lintian --display-info --fail-on error --allow-root --tag-display-limit 0 "$deb" \
  >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"
for tag in maintscript-calls-ldconfig hardening-no-bindnow hardening-no-fortify-functions \
           hardening-no-relro hardening-no-pie; do
  if grep -q " $tag " "$work/lintian.log"; then fail "lintian: $tag"; fi
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  case ", $depends" in *", $library "*|*", $library,"*|*", $library") ;; *) fail "Depends lacks $library" ;; esac
done
# GLib finds the program of a type through the desktop entry cache that desktop-file-utils'
# trigger makes; the MIME database comes with GTK's own dependencies.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
case ", $recommends," in *", desktop-file-utils,"*) ;; *) fail "Recommends lacks desktop-file-utils" ;; esac

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
outside=$(grep -v '^\./usr/' "$work/contents" | grep -v '^\./$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for path in ./usr/bin/kelvra ./usr/bin/kelvrac ./usr/bin/morvelc ./usr/bin/kelvra-mcp \
            ./usr/lib/kelvra/Kelvra ./usr/lib/kelvra/Morvel ./usr/lib/kelvra/libxrcore64.so \
            ./usr/lib/kelvra/KelvraShellRegister \
            ./usr/share/applications/kelvra.desktop ./usr/share/applications/kelvra-unite.desktop \
            ./usr/share/mime/packages/kelvra.xml \
            ./usr/share/doc/kelvra/copyright ./usr/share/man/man1/kelvrac.1.gz; do
  grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
if grep -E 'testhost|devhost|bridge-stdio|_test$|probe' "$work/contents"; then
  fail "a test host is in the package"
fi
if grep -E 'mime\.cache$|mimeinfo\.cache$|icon-theme\.cache$' "$work/contents"; then
  fail "the package ships a desktop cache"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for program in "$root"/usr/lib/kelvra/*; do
  readelf -d "$program" | grep -q 'BIND_NOW' || fail "$program is not bound at start"
done
# The desktop entries start the command by its installed path.
grep -qx 'Exec=/usr/bin/kelvra %F' "$root/usr/share/applications/kelvra.desktop" ||
  fail "kelvra.desktop does not start /usr/bin/kelvra"
grep -qx 'Exec=/usr/bin/kelvra --unite %f' "$root/usr/share/applications/kelvra-unite.desktop" ||
  fail "kelvra-unite.desktop does not start /usr/bin/kelvra"

# Removal and the system-wide registration, in a Nautilus extension folder of the test's own.
[ -x "$work/control/prerm" ] || fail "the package has no prerm"
extensions=$work/extensions
home=$work/home
link=$extensions/libkelvrashell-nautilus.so
marker=$home/.local/share/kelvra/shell-registration
mkdir -p "$extensions" "$home"
as_user() { env -u XDG_DATA_HOME HOME="$home" KELVRA_SHELL_SYSTEM_EXT_DIR="$extensions" "$@"; }
# The per-user form first: registering it takes the system-wide one away.
as_user "$root/usr/lib/kelvra/KelvraShellRegister" register >/dev/null || fail "register failed"
as_user "$root/usr/lib/kelvra/KelvraShellRegister" register --classic >/dev/null ||
  fail "register --classic failed"
{ [ -L "$link" ] && [ -f "$marker" ]; } || fail "registration did not write its link and entries"
prerm() { as_user DPKG_ROOT="$1" sh "$work/control/prerm" "$2" "${3-}"; }

prerm "$root" upgrade 4.0 || fail "prerm upgrade failed"
[ -L "$link" ] || fail "an upgrade removed the system-wide registration"
prerm "$root" remove || fail "prerm remove failed"
[ ! -L "$link" ] || fail "removal left the system-wide registration: $link"
[ -f "$marker" ] || fail "removal touched a user's own registration"

# A tool that fails, and one that is gone: the removal goes on.
failing=$work/failing
mkdir -p "$failing/usr/lib/kelvra"
printf '#!/bin/sh\necho "cannot unregister" >&2\nexit 2\n' >"$failing/usr/lib/kelvra/KelvraShellRegister"
chmod 755 "$failing/usr/lib/kelvra/KelvraShellRegister"
prerm "$failing" remove 2>"$work/prerm.err" || fail "prerm remove stops when the tool fails"
grep -q "could not be undone" "$work/prerm.err" || fail "a failed unregistration is not reported"
prerm "$work/nothing" remove || fail "prerm remove stops when the tool is missing"
echo "package_test: ok"
