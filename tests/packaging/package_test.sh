#!/bin/sh
# The Debian package made from the install rules: lintian finds no error, the dependencies come
# from dpkg-shlibdeps, every file lies under /usr and the program folder holds no test host.
# Usage: package_test.sh <build folder> <work folder>
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "package_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/kelvra_*_amd64.deb) || fail "no kelvra_<version>_amd64.deb"
echo "package: $deb"

lintian --fail-on error --allow-root --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  case ", $depends" in *", $library "*|*", $library,"*|*", $library") ;; *) fail "Depends lacks $library" ;; esac
done

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
outside=$(grep -v '^\./usr/' "$work/contents" | grep -v '^\./$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for path in ./usr/bin/kelvra ./usr/bin/kelvrac ./usr/bin/morvelc ./usr/bin/kelvra-mcp \
            ./usr/lib/kelvra/Kelvra ./usr/lib/kelvra/Morvel ./usr/lib/kelvra/libxrcore64.so \
            ./usr/share/applications/kelvra.desktop ./usr/share/mime/packages/kelvra.xml \
            ./usr/share/doc/kelvra/copyright ./usr/share/man/man1/kelvrac.1.gz; do
  grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
if grep -E 'testhost|devhost|bridge-stdio|_test$|probe' "$work/contents"; then
  fail "a test host is in the package"
fi
echo "package_test: ok"
