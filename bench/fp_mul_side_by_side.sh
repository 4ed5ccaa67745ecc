#!/usr/bin/env bash
# Fp multiplication beside a library's Montgomery product on the same
# modulus, in one program built as a target of a build folder of this tree
# (so with that tree's compiler and flags; the default folder is build/, the
# release tree scripts/test.sh configures), run on one core:
#   bench/fp_mul_side_by_side.sh [build-folder] [runs] [cpu]
# Each run does five repetitions of each shape, each side timed in the same
# iteration with the order swapped every iteration (bench/fp_mul_side_by_side.cpp);
# the script prints each run's summary and the min and median ratio, ours
# over the yardstick's, over every repetition of every run.
# The yardstick the goal names is BLST, which no Debian package of this
# release provides (the script says whether one has appeared); until then it
# is OpenSSL's BN_mod_mul_montgomery, whose BIGNUM bookkeeping makes it a
# loose bound: the figures say how far ahead of a general library product
# ours is, and no goal is checked against it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
runs=${2:-3}
cpu=${3:-$(($(nproc) - 1))}

if apt-cache policy libblst-dev 2>/dev/null | grep -q 'Candidate: [0-9]'; then
  echo "fp_mul: note: libblst-dev is packaged now; this comparison does not use it yet"
else
  echo "fp_mul: BLST is not packaged for this Debian release (apt-cache policy libblst-dev: no candidate);" \
    "yardstick: OpenSSL BN_mod_mul_montgomery"
fi
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$dir" -G Ninja "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$dir" -j "${ZUV_JOBS:-4}" --target fp_mul_side_by_side >/dev/null
# The compile line of the field code itself, as the tree built it.
flags=$(python3 -c '
import json, sys
for c in json.load(open(sys.argv[1])):
    if c["file"].endswith("pasta/fields.cpp"):
        print(" ".join(w for w in c["command"].split()[1:] if w.startswith(("-O", "-g", "-D", "-m", "-f", "-std"))))
        break' "$dir/compile_commands.json")
echo "fp_mul: $dir (pasta/fields.cpp built with: $flags), $runs runs on core $cpu;" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((i = 1; i <= runs; i++)); do
  out=$(taskset -c "$cpu" "$dir/bench/fp_mul_side_by_side" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g')
  sed -n '/^Summary/,$p' <<<"$out" | sed "s/^/run $i: /"
  # One line per repetition: name, times, iterations, openssl_ns, ours_ns, ratio.
  awk '$1 ~ /^BM_.*repeats:[0-9]+$/ { sub(/\/repeats.*/, "", $1); print $1, $NF }' <<<"$out" >>"$results"
done
awk '
  { r[$1] = r[$1] " " $2 }
  END {
    for (n in r) {
      c = split(r[n], a, " ")
      for (i = 2; i <= c; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > x + 0; j--) a[j + 1] = a[j]; a[j + 1] = x }
      printf "%-26s ours/OpenSSL over %d repetitions: min %.2f, median %.2f\n", n, c, a[1], (c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2)
    }
  }' "$results" | sort
echo "fp_mul: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
