#!/usr/bin/env bash
# Times whole runs against the tools they are measured by, side by side on one file in page
# cache (tmpfs): a split with metadata and a join with full verification against
# `openssl dgst -sha256` reading the same file, and the checksum of a file (CRC-32, MD5, SHA-256)
# against `md5sum`. Prints the median wall time of each and the ratios. Not a test.
# Usage: bench/compare.sh [size in MiB, default 2048] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
sizeMib=${1:-2048}
runs=${2:-5}
build=${KELVRA_BUILD:-build}
kelvrac=$build/src/console/kelvrac/kelvrac
morvelc=$build/src/console/morvelc/morvelc
checksum=$build/bench/checksum/checksum_file
for program in "$kelvrac" "$morvelc" "$checksum"; do
  [[ -x $program ]] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/kelvra-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
source=$work/source.bin
head -c "$((sizeMib * 1048576))" /dev/urandom > "$source"

# Median wall time in seconds of a command run $runs times; the function named first runs
# before each, untimed.
median() {
  local prepare=$1; shift
  local times=()
  for ((i = 0; i < runs; ++i)); do
    "$prepare"
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

nothing() { :; }
splitPrepare() { rm -rf "$work/pieces"; }
joinPrepare() { rm -f "$work/rebuilt.bin"; }
"$kelvrac" "$source" --size 256MB -o "$work/pieces" -q > /dev/null

openssl=$(median nothing openssl dgst -sha256 "$source")
md5=$(median nothing md5sum "$source")
split=$(median splitPrepare "$kelvrac" "$source" --size 256MB -o "$work/pieces" -q)
"$kelvrac" "$source" --size 256MB -o "$work/pieces" -q -y > /dev/null
join=$(median joinPrepare "$morvelc" "$work/pieces/disk1.kvd" -o "$work/rebuilt.bin" -n -q)
sums=$(median nothing "$checksum" "$source")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "file: ${sizeMib} MiB in tmpfs, median of $runs runs, $(nproc) cores"
echo "openssl dgst -sha256   ${openssl} s"
echo "md5sum                 ${md5} s"
echo "split (metadata)       ${split} s   ratio to openssl $(ratio "$split" "$openssl")"
echo "join (full checks)     ${join} s   ratio to openssl $(ratio "$join" "$openssl")"
echo "checksum (3 digests)   ${sums} s   ratio to md5sum $(ratio "$sums" "$md5")"
echo "openssl speed -evp sha256 (16 KiB blocks):"
openssl speed -evp sha256 -bytes 16384 -seconds 2 2>/dev/null | tail -1
