#!/usr/bin/env bash
# Times whole runs against the tools they are measured by, side by side on one file:
# - in page cache (tmpfs): a split with metadata and a join with full verification against
#   `openssl dgst -sha256` reading the same file, and the checksum of a file (CRC-32, MD5,
#   SHA-256) against `md5sum`;
# - on a disk: a split and a join written to the disk against `dd bs=4M conv=fdatasync` writing
#   the same bytes there (a durable copy); the source and the pieces stay in tmpfs;
# - the peak resident memory of a split and a join (/usr/bin/time).
# The commands of one round run one after the other and the rounds repeat, so that a change in
# the machine's load touches every command alike; each time is the median of the rounds. The
# processor, its relevant flags and the load are printed with the results. Not a test.
# Usage: bench/compare.sh [size in MiB, default 2048] [rounds, default 5]
# Environment: KELVRA_BUILD (build folder, default build), KELVRA_BENCH_DISK (folder on the disk
# to measure, default the folder that holds the repository; "none" skips the disk case).
set -euo pipefail
cd "$(dirname "$0")/.."
sizeMib=${1:-2048}
rounds=${2:-5}
build=${KELVRA_BUILD:-build}
diskParent=${KELVRA_BENCH_DISK:-$(dirname "$PWD")}
kelvrac=$build/kelvra/kelvrac
morvelc=$build/kelvra/morvelc
checksum=$build/bench/checksum/checksum_file
for program in "$kelvrac" "$morvelc" "$checksum"; do
  [[ -x $program ]] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d /dev/shm/kelvra-bench-XXXXXX)
disk=
cleanup() { rm -rf "$work"; [[ -z $disk ]] || rm -rf "$disk"; }
trap cleanup EXIT
if [[ $diskParent != none ]]; then disk=$(mktemp -d "$diskParent/kelvra-bench-XXXXXX"); fi
source=$work/source.bin
head -c "$((sizeMib * 1048576))" /dev/urandom > "$source"
"$kelvrac" "$source" --size 256MB -o "$work/set" -q > /dev/null

# ---- Timing ------------------------------------------------------------------------------------

declare -A times=()
# Runs a command once, untimed preparation first; adds its wall time in seconds to times[name].
timed() {
  local name=$1 prepare=$2; shift 2
  "$prepare"
  local start=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || { echo "$name failed: $*" >&2; exit 1; }
  local end=$EPOCHREALTIME
  times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') "
}
median() {
  printf '%s\n' ${times[$1]} | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

nothing() { :; }
splitPrepare() { rm -rf "$work/pieces"; }
joinPrepare() { rm -f "$work/rebuilt.bin"; }
# The disk starts each run with nothing of ours left to write back.
diskPrepare() { rm -rf "$disk/out"; mkdir -p "$disk/out"; sync; }

loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 0; round < rounds; ++round)); do
  timed openssl nothing openssl dgst -sha256 "$source"
  timed split splitPrepare "$kelvrac" "$source" --size 256MB -o "$work/pieces" -q
  timed join joinPrepare "$morvelc" "$work/set/disk1.kvd" -o "$work/rebuilt.bin" -n -q
  timed md5sum nothing md5sum "$source"
  timed checksum nothing "$checksum" "$source"
  if [[ -n $disk ]]; then
    timed dd diskPrepare dd if="$source" of="$disk/out/copy.bin" bs=4M conv=fdatasync
    timed diskSplit diskPrepare "$kelvrac" "$source" --size 256MB -o "$disk/out/pieces" -q
    timed diskJoin diskPrepare "$morvelc" "$work/set/disk1.kvd" -o "$disk/out/rebuilt.bin" -n -q
  fi
done
loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$work/pieces" "$work/rebuilt.bin"
[[ -z $disk ]] || rm -rf "$disk/out"

# Peak resident memory in KiB (one more run of each).
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
splitPeak=$(peak "$kelvrac" "$source" --size 256MB -o "$work/pieces" -q)
joinPeak=$(peak "$morvelc" "$work/set/disk1.kvd" -o "$work/rebuilt.bin" -n -q)

# ---- Report ------------------------------------------------------------------------------------

flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' |
        grep -x -E 'sse4_1|ssse3|avx2|avx512f|avx512vl|sha_ni|pclmulqdq|vpclmulqdq' | tr '\n' ' ')
openssl=$(median openssl)
md5=$(median md5sum)
split=$(median split)
join=$(median join)
sums=$(median checksum)
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
echo "flags: $flags"
echo "load average (1, 5, 15 min): before $loadBefore, after $loadAfter"
echo "file: ${sizeMib} MiB, median of $rounds rounds"
echo "-- page cache (tmpfs)"
echo "openssl dgst -sha256   ${openssl} s"
echo "md5sum                 ${md5} s"
echo "split (metadata)       ${split} s   ratio to openssl $(ratio "$split" "$openssl")"
echo "join (full checks)     ${join} s   ratio to openssl $(ratio "$join" "$openssl")"
echo "checksum (3 digests)   ${sums} s   ratio to md5sum $(ratio "$sums" "$md5")"
if [[ -n $disk ]]; then
  dd=$(median dd)
  diskSplit=$(median diskSplit)
  diskJoin=$(median diskJoin)
  echo "-- disk: $(df --output=source,fstype "$disk" | tail -1 | tr -s ' ') ($disk)"
  echo "dd bs=4M conv=fdatasync ${dd} s"
  echo "split (metadata)       ${diskSplit} s   ratio to dd $(ratio "$diskSplit" "$dd")"
  echo "join (full checks)     ${diskJoin} s   ratio to dd $(ratio "$diskJoin" "$dd")"
fi
echo "-- peak resident memory"
echo "split                  ${splitPeak} KiB"
echo "join                   ${joinPeak} KiB"
echo "openssl speed -evp sha256 (16 KiB blocks):"
openssl speed -evp sha256 -bytes 16384 -seconds 2 2>/dev/null | tail -1
