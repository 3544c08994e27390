#!/usr/bin/env bash
# SHA-256 speed of each of our block routines beside openssl's on the same processor, over 16 KiB
# buffers (init, update, final each time, as `openssl speed -evp sha256 -bytes 16384` does).
# openssl's own choice is narrowed with OPENSSL_ia32cap: without the SHA instructions it runs its
# AVX2 routine; without AVX2 too, its AVX one; without AVX too, its SSSE3 one. Every measurement
# runs pinned to one processor, and the rounds interleave ours and openssl's, so that the load of
# the moment falls on both alike. Prints the median and the best of each in MB/s (10^6 bytes) and
# the ratios of the medians. Not a test.
# Usage: bench/sha256/compare.sh [rounds, default 7] [processor, default 2] [whole seconds each,
#        default 1]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-7}
cpu=${2:-2}
seconds=${3:-1}
build=${KELVRA_BUILD:-build}
bench=$build/bench/sha256/sha256_bench
[[ -x $bench ]] || { echo "missing $bench: build the sha256_bench target first" >&2; exit 1; }
command -v openssl > /dev/null || { echo "missing openssl" >&2; exit 1; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT

# openssl's capability masks: the second word is CPUID leaf 7 (bit 29 SHA, bit 5 AVX2), the first
# leaf 1 with ECX in its upper half (bit 28 of ECX, AVX).
declare -A masks=(
  [openssl]=""
  [openssl-avx2]=":~0x20000000"
  [openssl-avx]=":~0x20000020"
  [openssl-ssse3]="~0x1000000000000000:~0x20000020"
)
declare -A routines=([ours-shaext]=shaext [ours-avx2]=avx2 [ours-ssse3]=ssse3 [ours-portable]=portable)

openssl_mbps() {
  local mask=$1 line
  if [[ -n $mask ]]; then
    line=$(OPENSSL_ia32cap="$mask" taskset -c "$cpu" openssl speed -evp sha256 -bytes 16384 \
             -seconds "$seconds" 2> /dev/null | tail -1)
  else
    line=$(taskset -c "$cpu" openssl speed -evp sha256 -bytes 16384 -seconds "$seconds" \
             2> /dev/null | tail -1)
  fi
  # "sha256   341925.89k": thousands of bytes per second.
  awk '{sub(/k$/, "", $2); printf "%.1f\n", $2 / 1000}' <<< "$line"
}

ours_mbps() {
  taskset -c "$cpu" "$bench" --benchmark_filter="BM_Sha256/$1/16384\$" \
    --benchmark_min_time="$seconds" --benchmark_format=json 2> /dev/null |
    python3 -c 'import json, sys
b = json.load(sys.stdin)["benchmarks"]
print("%.1f" % b[0]["MB/s"] if b and "MB/s" in b[0] else "nan")'
}

for ((r = 1; r <= rounds; ++r)); do
  for name in openssl ours-shaext openssl-avx2 ours-avx2 openssl-avx openssl-ssse3 ours-ssse3 \
              ours-portable; do
    if [[ -v "masks[$name]" ]]; then
      value=$(openssl_mbps "${masks[$name]}")
    else
      value=$(ours_mbps "${routines[$name]}")
    fi
    echo "$name $value" >> "$results"
  done
done

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), pinned to $cpu"
echo "openssl: $(openssl version)"
python3 - "$results" <<'EOF'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    name, value = line.split()
    if value != "nan":
        values.setdefault(name, []).append(float(value))
median = {name: statistics.median(v) for name, v in values.items()}
print(f"{'routine':<16}{'median MB/s':>12}{'best MB/s':>11}{'runs':>6}")
for name, v in values.items():
    print(f"{name:<16}{median[name]:>12.1f}{max(v):>11.1f}{len(v):>6}")
print()
for ours, theirs in [("ours-shaext", "openssl"), ("ours-avx2", "openssl-avx2"),
                     ("ours-avx2", "openssl-avx"), ("ours-ssse3", "openssl-ssse3"),
                     ("ours-ssse3", "openssl-avx")]:
    if ours in median and median.get(theirs):
        print(f"{ours} / {theirs}: {median[ours] / median[theirs]:.2f}")
EOF
